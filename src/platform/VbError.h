#pragma once

#include <QString>
#include <exception>

// An error as the suite's code handles it: a number and a description. The utility
// component throws it; the error-step helpers catch it inside the same handler.
// Every error the program raises is named below, with its number and its one Spanish text.
class VbError : public std::exception
{
public:
    enum : int {
        General = 5,
        OutOfMemory = 7,
        SubscriptOutOfRange = 9,
        TypeMismatch = 13,
        FileError = 75,
        ObjectNotSet = 91,
        InvalidUseOfNull = 94,
        ControlAlreadyLoaded = 360,
        NoCurrentRecord = 3021,
        FieldNotFound = 3265,
        ObjectClosed = 3704,
        IndexOutOfBounds = 35600,
        KeyNotUnique = 35602,
        DatabaseError = -2147467259, // ADO's generic provider failure
        TableNotFound = -2147217865, // ADO's "invalid object name": no such table or view
    };

    VbError(int number, QString description, QString source = {});

    static VbError general(const QString &message);
    static VbError outOfMemory();
    // `detail`, when given, follows the suite's text: which row, which field.
    static VbError subscriptOutOfRange(const QString &detail = {});
    static VbError typeMismatch();
    static VbError fileError(const QString &message);
    // No selected row, no collection, no recordset: an object that is not there.
    static VbError objectNotSet();
    static VbError invalidUseOfNull(const QString &detail = {});
    static VbError controlAlreadyLoaded();
    static VbError noCurrentRecord();
    // `name` empty: a field asked for by position.
    static VbError fieldNotFound(const QString &name = {});
    static VbError objectClosed();
    static VbError indexOutOfBounds();
    // `key` empty: an empty key.
    static VbError keyNotUnique(const QString &key);
    static VbError databaseError(const QString &message);
    static VbError tableNotFound(const QString &message);

    int number() const { return m_number; }
    const QString &description() const { return m_description; }
    const QString &source() const { return m_source; }
    const char *what() const noexcept override { return m_what.constData(); }

    // The error in flight, whatever was thrown: std::exception texts keep their message.
    static VbError fromCurrentException();

private:
    int m_number;
    QString m_description;
    QString m_source;
    QByteArray m_what;
};
