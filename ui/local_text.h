// Texts crossing between the windows (QString) and the rest of the program (std::string):
// file paths in the file system's own encoding, everything else in UTF-8.
#pragma once

#include <QFile>
#include <QString>
#include <string>

inline std::string ToLocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

inline QString FromLocalPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

inline QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }
