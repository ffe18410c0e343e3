#pragma once

#include <QCoreApplication>
#include <QMetaType>
#include <QString>

// How an updater's step ended, handed back by the step itself: success, or
// the kind of failure with the text the user reads. The kinds are the ones a
// caller acts on differently; the text says the rest.
class UpdaterResult
{
    Q_DECLARE_TR_FUNCTIONS(UpdaterResult)

public:
    enum class Kind {
        Success,
        // The device or the link to it failed, or the step could not begin
        // (an empty image); the text may be empty when the step has no more
        // to say than that it failed.
        DeviceFailure,
        // The device is there but the system refused this user access; the
        // text names the fix.
        AccessRefused,
        // A stop request ended the step.
        Stopped,
    };

    UpdaterResult() = default;
    static UpdaterResult success() { return UpdaterResult(); }
    static UpdaterResult deviceFailure(const QString& text = QString())
    {
        return UpdaterResult(Kind::DeviceFailure, text);
    }
    static UpdaterResult accessRefused(const QString& fix)
    {
        return UpdaterResult(Kind::AccessRefused, fix);
    }
    static UpdaterResult stopped() { return UpdaterResult(Kind::Stopped, stoppedText()); }
    // How every step words an end by a stop request.
    static QString stoppedText();

    bool ok() const { return m_kind == Kind::Success; }
    Kind kind() const { return m_kind; }
    bool isStopped() const { return m_kind == Kind::Stopped; }
    bool isAccessRefused() const { return m_kind == Kind::AccessRefused; }
    // For the user, translated; empty on success.
    QString text() const { return m_text; }

private:
    UpdaterResult(Kind kind, const QString& text) : m_kind(kind), m_text(text) {}

    Kind m_kind = Kind::Success;
    QString m_text;
};

Q_DECLARE_METATYPE(UpdaterResult)
