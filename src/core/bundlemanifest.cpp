/*
 * Keeps firmware images in a folder together with a JSON manifest, and checks each file against
 * its recorded figures before handing it out. describe() computes an entry from the image's bytes,
 * store() writes the images and then the manifest, read() loads the manifest through fromJson(),
 * and readImage() returns bytes only after verify() has accepted them. store() takes entry and
 * bytes as given, so the two must belong together. Failures come back as an empty optional or
 * false with the reason in `error`, which must point to a string.
 */
#include "bundlemanifest.h"

#include "firmwareimage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

namespace {

// A manifest is a few hundred bytes per model; anything far larger is no
// manifest of ours and is not read into memory.
constexpr qint64 kMaxManifestBytes = 1024 * 1024;

QString hex32(quint32 value)
{
    // Padded to eight digits, as parseHex32() demands: 0x1a2b becomes "0x00001a2b".
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

std::optional<quint32> parseHex32(const QString& text)
{
    // Two characters of prefix and eight digits make ten; "0x1f" is refused rather than padded.
    if (!text.startsWith(QLatin1String("0x")) || text.size() != 10)
        return std::nullopt;
    bool ok = false;
    const quint32 value = text.mid(2).toUInt(&ok, 16);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

QByteArray sha256Hex(const QByteArray& bytes)
{
    // toHex() gives lower case, the one form that fromJson() accepts and verify() compares with.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A name that stays inside the folder: no separators, no "." or "..".
bool isPlainFileName(const QString& name)
{
    // Both separators are refused on every platform, since a bundle may be written on one system
    // and read on another.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QJsonObject entryToJson(const BundleManifest::Entry& entry)
{
    // The model is not among the fields: toJson() uses it as the key of this object. The time is
    // written in UTC to whole seconds, so milliseconds do not come back on reading.
    return QJsonObject{
        {"file", entry.fileName},
        {"version", entry.version},
        {"size", entry.sizeBytes},
        {"magic", hex32(entry.magic)},
        {"crc32", hex32(entry.payloadCrc)},
        {"sha256", QString::fromLatin1(entry.sha256Hex)},
        {"source", entry.sourceUrl},
        {"fetched", entry.fetchedUtc.toUTC().toString(Qt::ISODate)},
        {"program", entry.programVersion},
    };
}

bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    // QSaveFile writes to a temporary file and puts it in place on commit(). When opening or
    // writing fails, commit() is not reached and a file already at `path` stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = BundleManifest::tr("%1 cannot be written: %2")
                     .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

} // namespace

bool BundleManifest::Entry::operator==(const Entry& other) const
{
    // Source, time and program count too, so the same image fetched twice makes two unequal
    // entries.
    return model == other.model && fileName == other.fileName && version == other.version &&
           sizeBytes == other.sizeBytes && magic == other.magic && payloadCrc == other.payloadCrc &&
           sha256Hex == other.sha256Hex && sourceUrl == other.sourceUrl &&
           fetchedUtc == other.fetchedUtc && programVersion == other.programVersion;
}

BundleManifest::Entry BundleManifest::describe(const QString& model, const QString& version,
                                               const QByteArray& bytes, const QString& sourceUrl,
                                               const QDateTime& fetchedUtc,
                                               const QString& programVersion)
{
    Entry entry;
    entry.model = model;
    entry.fileName = fileNameFor(model, version);
    entry.version = version;
    entry.sizeBytes = bytes.size();
    // Without a readable header magic and CRC-32 stay 0, and verify() will refuse the bytes; hence
    // the image must have been checked before.
    if (const std::optional<FirmwareImage::Header> header = FirmwareImage::readHeader(bytes)) {
        entry.magic = header->magic;
        entry.payloadCrc = header->crc;
    }
    entry.sha256Hex = sha256Hex(bytes);
    // A link may carry a token or credentials; the manifest travels.
    entry.sourceUrl = QUrl(sourceUrl)
                          .adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                          .toString();
    entry.fetchedUtc = fetchedUtc.toUTC();
    entry.programVersion = programVersion;
    return entry;
}

QString BundleManifest::fileNameFor(const QString& model, const QString& version)
{
    static const QRegularExpression kUnsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString name = QStringLiteral("%1-%2").arg(model, version);
    // "a/b" with version "1.0" becomes "a_b-1.0.bin". The result holds no separator and ends in
    // ".bin", so isPlainFileName() accepts it when the manifest is read back.
    name.replace(kUnsafe, QStringLiteral("_"));
    // Leading dots would hide the file or name the folder itself.
    while (name.startsWith(QLatin1Char('.')))
        name.replace(0, 1, QLatin1Char('_'));
    return name + QStringLiteral(".bin");
}

bool BundleManifest::isBundle(const QString& dir)
{
    // Tells only that a regular file of that name is there; whether it can be read as a manifest
    // is for read() to find out.
    return QFileInfo(QDir(dir).filePath(QLatin1String(kFileName))).isFile();
}

std::optional<BundleManifest> BundleManifest::read(const QString& dir, QString* error)
{
    const QString path = QDir(dir).filePath(QLatin1String(kFileName));
    QFile file(path);
    if (!file.exists()) {
        *error = tr("%1 is no bundle: it holds no %2")
                     .arg(QDir::toNativeSeparators(dir), QLatin1String(kFileName));
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error =
            tr("%1 cannot be read: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return std::nullopt;
    }
    // Checked before readAll(), which would take in the whole file. Exactly 1048576 bytes still
    // pass.
    if (file.size() > kMaxManifestBytes) {
        *error = tr("%1 is too large to be a bundle manifest").arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    QString reason;
    std::optional<BundleManifest> manifest = fromJson(file.readAll(), &reason);
    if (!manifest)
        *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason);
    return manifest;
}

// One bad entry refuses the whole manifest: the caller gets all entries or none.
std::optional<BundleManifest> BundleManifest::fromJson(const QByteArray& json, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = tr("not a bundle manifest (%1)")
                     .arg(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                       : tr("no JSON object"));
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    const QJsonValue format = root.value(QLatin1String("format"));
    // toInt(-1) gives -1 for a number that is not whole, so 1.5 is refused like 2. A missing
    // format is no number and fails the first test.
    if (!format.isDouble() || format.toInt(-1) != kFormatVersion) {
        *error = tr("unknown manifest version %1 (this program reads version %2)")
                     .arg(format.isDouble()
                              ? QString::number(format.toDouble())
                              : QStringLiteral("\"%1\"").arg(format.toVariant().toString()))
                     .arg(kFormatVersion);
        return std::nullopt;
    }
    // Missing or of another type, "images" reads as an empty object, which makes a manifest
    // without entries, not an error.
    const QJsonObject images = root.value(QLatin1String("images")).toObject();
    BundleManifest manifest;
    // Upper-case digits are refused here because verify() compares the text byte for byte and
    // would never match them.
    static const QRegularExpression kSha256(QStringLiteral("^[0-9a-f]{64}$"));
    for (auto it = images.begin(); it != images.end(); ++it) {
        const QJsonObject item = it.value().toObject();
        Entry entry;
        entry.model = it.key();
        entry.fileName = item.value(QLatin1String("file")).toString();
        entry.version = item.value(QLatin1String("version")).toString();
        const QJsonValue size = item.value(QLatin1String("size"));
        // -1 marks a size that is missing or no number, for the check below; 0 could not be told
        // from a size that was really written.
        entry.sizeBytes = size.isDouble() ? qint64(size.toDouble()) : -1;
        const std::optional<quint32> magic =
            parseHex32(item.value(QLatin1String("magic")).toString());
        const std::optional<quint32> crc =
            parseHex32(item.value(QLatin1String("crc32")).toString());
        entry.sha256Hex = item.value(QLatin1String("sha256")).toString().toLatin1();
        entry.sourceUrl = item.value(QLatin1String("source")).toString();
        entry.fetchedUtc =
            QDateTime::fromString(item.value(QLatin1String("fetched")).toString(), Qt::ISODate);
        entry.programVersion = item.value(QLatin1String("program")).toString();

        // The first check that fails gives the reason. Source, time and program are not checked,
        // as no image is judged by them; they may be empty.
        QString wrong;
        if (!isPlainFileName(entry.fileName))
            wrong = tr("its file name is missing or names another folder");
        else if (entry.version.isEmpty())
            wrong = tr("its version is missing");
        else if (entry.sizeBytes < 0)
            wrong = tr("its size is missing");
        else if (!magic || !crc)
            wrong = tr("its magic or CRC-32 is missing");
        else if (!kSha256.match(QString::fromLatin1(entry.sha256Hex)).hasMatch())
            wrong = tr("its SHA-256 is missing or malformed");
        if (!wrong.isEmpty()) {
            *error = tr("the entry for %1 is incomplete: %2").arg(entry.model, wrong);
            return std::nullopt;
        }
        // Both optionals are known to hold a value here, since the checks above return when either
        // is empty.
        entry.magic = *magic;
        entry.payloadCrc = *crc;
        manifest.m_entries.append(entry);
    }
    return manifest;
}

QByteArray BundleManifest::toJson() const
{
    QJsonObject images;
    // Keyed by model, so of two entries for one model only the later would be written; put() keeps
    // the list free of such pairs.
    for (const Entry& entry : m_entries)
        images.insert(entry.model, entryToJson(entry));
    const QJsonObject root{{"format", kFormatVersion}, {"images", images}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<BundleManifest::Entry> BundleManifest::find(const QString& model) const
{
    for (const Entry& entry : m_entries) {
        if (entry.model == model)
            return entry;
    }
    return std::nullopt;
}

std::optional<BundleManifest::Entry> BundleManifest::findByFile(const QString& fileName) const
{
    // store() asks this to learn whether a replaced file is still named by some entry of the new
    // manifest.
    for (const Entry& entry : m_entries) {
        if (entry.fileName == fileName)
            return entry;
    }
    return std::nullopt;
}

void BundleManifest::put(const Entry& entry)
{
    for (Entry& existing : m_entries) {
        if (existing.model == entry.model) {
            // Replaced in its place, which keeps one entry per model as find() assumes when it
            // returns the first match.
            existing = entry;
            return;
        }
    }
    m_entries.append(entry);
}

QString BundleManifest::verify(const Entry& entry, const QByteArray& bytes)
{
    // The size is compared first, which spares hashing a file of the wrong length and gives the
    // plainer reason.
    if (bytes.size() != entry.sizeBytes)
        return tr("%1 is %2 bytes long, the manifest says %3")
            .arg(entry.fileName)
            .arg(bytes.size())
            .arg(entry.sizeBytes);
    if (sha256Hex(bytes) != entry.sha256Hex)
        return tr("%1 does not match its SHA-256 in the manifest").arg(entry.fileName);
    // The hash already covers the whole file; this also catches a manifest whose magic or CRC-32
    // disagrees with the image itself.
    const std::optional<FirmwareImage::Header> header = FirmwareImage::readHeader(bytes);
    if (!header || header->magic != entry.magic || header->crc != entry.payloadCrc)
        return tr("%1: its magic or CRC-32 differ from the manifest").arg(entry.fileName);
    return QString();
}

std::optional<QByteArray> BundleManifest::readImage(const QString& dir, const Entry& entry,
                                                    QString* error)
{
    QFile file(QDir(dir).filePath(entry.fileName));
    if (!file.exists()) {
        *error =
            tr("%1, named in the manifest for %2, is missing").arg(entry.fileName, entry.model);
        return std::nullopt;
    }
    // Read no more than the manifest promises, and one byte to tell a longer file.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = tr("%1 cannot be read: %2").arg(entry.fileName, file.errorString());
        return std::nullopt;
    }
    // For an entry of 1000 bytes up to 1001 are asked for: a file of 1200 gives 1001 and one of
    // 900 gives 900, and verify() refuses both by size. A negative size counts as 0. After a
    // failed read the bytes are too few, which the same check reports.
    const QByteArray bytes = file.read(qMax<qint64>(0, entry.sizeBytes) + 1);
    const QString wrong = verify(entry, bytes);
    if (!wrong.isEmpty()) {
        *error = wrong;
        return std::nullopt;
    }
    return bytes;
}

bool BundleManifest::store(const QString& dir, const QList<Image>& images, QList<Change>* changes,
                           QString* error)
{
    if (!QDir().mkpath(dir)) {
        *error = tr("%1 cannot be made").arg(QDir::toNativeSeparators(dir));
        return false;
    }
    BundleManifest manifest;
    // An existing manifest is the starting point, so models not in `images` keep their entries.
    if (isBundle(dir)) {
        QString unreadable;
        std::optional<BundleManifest> old = read(dir, &unreadable);
        // A bundle of another format is left to the program that wrote it.
        if (!old) {
            *error = unreadable;
            return false;
        }
        manifest = *old;
    }

    QStringList replacedFiles;
    // Kept apart from `changes`, which is set only on success.
    QList<Change> done;
    for (const Image& image : images) {
        const std::optional<Entry> old = manifest.find(image.entry.model);
        QString ignored;
        // An equal hash in the manifest is not enough: the file is read and verified, so one that
        // is missing or damaged gets written again. An unchanged image keeps its old entry, with
        // the source and time of the earlier fetch.
        if (old && old->sha256Hex == image.entry.sha256Hex && readImage(dir, *old, &ignored)) {
            done.append(Change::Unchanged);
            continue;
        }
        if (!writeAtomically(QDir(dir).filePath(image.entry.fileName), image.bytes, error))
            return false;
        // Under an unchanged name the write above has already replaced the old file, and removing
        // that name later would delete the new image.
        if (old && old->fileName != image.entry.fileName)
            replacedFiles.append(old->fileName);
        manifest.put(image.entry);
        done.append(old ? Change::Replaced : Change::Added);
    }
    // With nothing added or replaced the manifest is not rewritten. isBundle() matters for an
    // empty list in a new folder, which still gets a manifest without entries.
    if (!done.contains(Change::Added) && !done.contains(Change::Replaced) && isBundle(dir)) {
        *changes = done;
        return true;
    }
    if (!writeAtomically(QDir(dir).filePath(QLatin1String(kFileName)), manifest.toJson(), error))
        return false;
    // Only now: until the new manifest is in place the old one names them.
    for (const QString& name : std::as_const(replacedFiles)) {
        // A name that another entry of the new manifest uses is kept. Removal may fail without
        // failing the store: the file left behind is simply not named any more.
        if (!manifest.findByFile(name))
            QFile::remove(QDir(dir).filePath(name));
    }
    *changes = done;
    return true;
}
