#include "VbError.h"

VbError::VbError(int number, QString description, QString source)
    : m_number(number), m_description(std::move(description)), m_source(std::move(source)),
      m_what(m_description.toUtf8())
{
}

VbError VbError::fromCurrentException()
{
    try {
        throw;
    } catch (const VbError &e) {
        return e;
    } catch (const std::exception &e) {
        return VbError(General, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return VbError(General, QStringLiteral("Error desconocido"));
    }
}
