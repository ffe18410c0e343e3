#pragma once

// The devices of a simulated program run as a child process (the command-line
// tool in its tests, the demo): FERMLINK_SIM_CONFIG names a JSON file with one
// array per part of the simulation, e.g.
//   {"hid": [...], "ports": [...], "ftdi": [...]}
// Each part reads its own array once, before its first use.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace SimConfig {

inline constexpr char kVariable[] = "FERMLINK_SIM_CONFIG";

// The file's name; empty when the variable is not set.
inline QString fileName()
{
    return qEnvironmentVariable(kVariable);
}

// The array `key` of the file; empty when no file is named or it cannot be read.
inline QJsonArray section(const char* key)
{
    QFile file(fileName());
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String(key)).toArray();
}

// A USB identity number given as a number or as a text ("0x0403", "1027");
// 0 when it cannot be read.
inline quint16 number(const QJsonValue& value)
{
    if (value.isString()) {
        bool ok = false;
        const uint number = value.toString().toUInt(&ok, 0);
        return ok ? quint16(number) : 0;
    }
    return quint16(value.toInt());
}

} // namespace SimConfig
