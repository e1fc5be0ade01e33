#pragma once
// The base of the project's exception classes. Each library derives its own class and raises it
// with its fixed English (or Chinese) message texts; the text is kept as UTF-16 and as UTF-8.
#include <QString>
#include <exception>
#include <string>

class EPqrswError : public std::exception {
public:
    explicit EPqrswError(const QString &message)
        : m_message(message), m_utf8(message.toStdString()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// Errors of the platform layer itself (files, compound documents, code pages, devices).
class EPlatformError : public EPqrswError {
public:
    using EPqrswError::EPqrswError;
};
