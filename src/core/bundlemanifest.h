#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A bundle: a folder of firmware images carried to a bench without Internet,
// with a manifest ("bundle.json") that names, per model, the image file, its
// version and the figures that prove the file is the one fetched (size,
// magic, CRC-32 of the payload, SHA-256 of the whole file), where it came
// from, when, and which program fetched it.
//
// The manifest is written last and atomically, after every image it names,
// so a fetch that dies half-way leaves either the old bundle or the new one.
// A bundle that has been edited by hand (a file changed or missing, figures
// that disagree, a manifest of an unknown format) is refused with a text
// that names what is wrong.
class BundleManifest
{
    Q_DECLARE_TR_FUNCTIONS(BundleManifest)

public:
    static constexpr char kFileName[] = "bundle.json";
    // The manifest format this program reads and writes.
    static constexpr int kFormatVersion = 1;
    static constexpr int kSha256HexLength = 64;

    struct Entry
    {
        QString model;    // the firmware service's model value, e.g. "nx65orbit"
        QString fileName; // a plain file name inside the bundle folder
        QString version;  // "major.minor" as the service named it
        qint64 sizeBytes = 0;
        quint32 magic = 0;
        quint32 payloadCrc = 0;
        QByteArray sha256Hex; // lower-case hex of the whole file
        QString sourceUrl;    // without user info, query or fragment
        QDateTime fetchedUtc;
        QString programVersion;

        bool operator==(const Entry& other) const;
    };

    // What a fetch did with one model's image.
    enum class Change { Added, Replaced, Unchanged };

    // The entry for `bytes`, a checked image, with its figures computed. The
    // source URL loses its user info, query and fragment here.
    static Entry describe(const QString& model, const QString& version, const QByteArray& bytes,
                          const QString& sourceUrl, const QDateTime& fetchedUtc,
                          const QString& programVersion);
    // The file name a model's image gets: "<model>-<version>.bin", anything
    // but letters, digits, ".", "-" and "_" replaced, so that no text from the
    // service can name a path.
    static QString fileNameFor(const QString& model, const QString& version);

    // Whether `dir` holds a manifest at all.
    static bool isBundle(const QString& dir);
    // The manifest of the bundle in `dir`; nothing, and the reason in
    // `error`, when it is missing, unreadable or of an unknown format, or an
    // entry is incomplete.
    static std::optional<BundleManifest> read(const QString& dir, QString* error);
    static std::optional<BundleManifest> fromJson(const QByteArray& json, QString* error);
    QByteArray toJson() const;

    QList<Entry> entries() const { return m_entries; }
    std::optional<Entry> find(const QString& model) const;
    std::optional<Entry> findByFile(const QString& fileName) const;
    // Adds the entry, or replaces the one of the same model.
    void put(const Entry& entry);

    // Whether `bytes` are the file the entry names: size, SHA-256, and the
    // magic and CRC-32 in its information block. Empty when they are; else
    // the reason, naming the file.
    static QString verify(const Entry& entry, const QByteArray& bytes);
    // The entry's file read from `dir` and verified; nothing, and the
    // reason, when it is missing, unreadable or not the file the entry names.
    static std::optional<QByteArray> readImage(const QString& dir, const Entry& entry,
                                               QString* error);

    // Writes images into the bundle in `dir` (made if needed) and then its
    // manifest. An image whose model the bundle holds already, intact and
    // with the same SHA-256, is left alone; files of replaced images are
    // removed once the new manifest is in place. `changes` receives one
    // change per image, in order. False, and the reason, when something
    // could not be written; the manifest then stays as it was.
    struct Image
    {
        Entry entry;
        QByteArray bytes;
    };
    static bool store(const QString& dir, const QList<Image>& images, QList<Change>* changes,
                      QString* error);

private:
    QList<Entry> m_entries;
};
