/*
 * Builds the program's errors. Each factory pairs a fixed number with a Spanish message and adds
 * any detail the caller gives. fromCurrentException turns whatever exception is being handled into
 * a VbError, so callers can report it one way.
 */
#include "VbError.h"

namespace {

// The suite's text, then what the operator can act on.
QString withDetail(const QString &text, const QString &detail)
{
    // An empty detail adds nothing; otherwise a blank joins the two texts, as in "Uso no válido de
    // Null. campo".
    return detail.isEmpty() ? text : text + QLatin1Char(' ') + detail;
}

} // namespace

VbError::VbError(int number, QString description, QString source)
    : m_number(number), m_description(std::move(description)), m_source(std::move(source)),
      m_what(m_description.toUtf8())
{
}

VbError VbError::general(const QString &message)
{
    return VbError(General, message);
}

VbError VbError::outOfMemory()
{
    return VbError(OutOfMemory, QStringLiteral("Memoria insuficiente"));
}

VbError VbError::subscriptOutOfRange(const QString &detail)
{
    return VbError(SubscriptOutOfRange, withDetail(QStringLiteral("El subíndice está fuera del intervalo."), detail));
}

VbError VbError::typeMismatch()
{
    return VbError(TypeMismatch, QStringLiteral("No coinciden los tipos"));
}

VbError VbError::fileError(const QString &message)
{
    return VbError(FileError, message);
}

VbError VbError::objectNotSet()
{
    return VbError(ObjectNotSet, QStringLiteral("Variable de tipo Object o la variable de bloque With no está establecida"));
}

VbError VbError::invalidUseOfNull(const QString &detail)
{
    return VbError(InvalidUseOfNull, withDetail(QStringLiteral("Uso no válido de Null."), detail));
}

VbError VbError::controlAlreadyLoaded()
{
    return VbError(ControlAlreadyLoaded, QStringLiteral("El objeto ya está cargado"));
}

VbError VbError::noCurrentRecord()
{
    return VbError(NoCurrentRecord, QStringLiteral("BOF o EOF es True, o el registro actual se eliminó."));
}

VbError VbError::fieldNotFound(const QString &name)
{
    const QString text =
        QStringLiteral("No se encontró el elemento en la colección que corresponde con el nombre o el ordinal pedido");
    // An empty name ends the sentence with a period; otherwise the name follows in parentheses, as
    // in "... pedido (CLIENTE).".
    return VbError(FieldNotFound, name.isEmpty() ? text + u'.' : text + QStringLiteral(" (%1).").arg(name));
}

VbError VbError::objectClosed()
{
    return VbError(ObjectClosed, QStringLiteral("No se permite realizar esta operación si el objeto está cerrado."));
}

VbError VbError::indexOutOfBounds()
{
    return VbError(IndexOutOfBounds, QStringLiteral("Índice fuera de los límites"));
}

VbError VbError::keyNotUnique(const QString &key)
{
    // An empty key is shown as "código vacío", so the message never ends in empty parentheses.
    return VbError(KeyNotUnique, QStringLiteral("La clave no es única en la colección (%1).")
                                     .arg(key.isEmpty() ? QStringLiteral("código vacío") : key));
}

VbError VbError::databaseError(const QString &message)
{
    return VbError(DatabaseError, message);
}

VbError VbError::tableNotFound(const QString &message)
{
    return VbError(TableNotFound, message);
}

VbError VbError::fromCurrentException()
{
    // Rethrows the exception being handled, so this must be called from inside a catch block; with
    // none active, the bare throw calls std::terminate.
    try {
        throw;
    } catch (const VbError &e) {
        return e;
    } catch (const std::exception &e) {
        // The text from what() is decoded as local 8-bit.
        return general(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return general(QStringLiteral("Error desconocido"));
    }
}
