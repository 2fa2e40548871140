#pragma once

#include <QString>
#include <exception>

// An error as the suite's code handles it: a number and a description. The utility
// component throws it; the error-step helpers catch it inside the same handler.
class VbError : public std::exception
{
public:
    enum : int {
        ControlAlreadyLoaded = 360,
        FieldNotFound = 3265,
        DatabaseError = -2147467259, // ADO's generic provider failure
        FileError = 75,
        General = 5,
    };

    VbError(int number, QString description, QString source = {});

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
