// The firmware service's answer to the version query, read by the same
// function the downloader calls. The input is used twice:
// - as the document itself: whatever it holds, reading it ends (a hang is a
//   finding), and an accepted document yields no more text than it holds,
//   so no declaration can expand into more;
// - as the choices that build a document of nested elements, texts and
//   comments whose answer is worked out alongside: reading it must give
//   exactly that answer, or refuse it exactly when it nests too deep.
#include "core/serviceanswer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Deep enough to cross the reader's depth bound, shallow enough to stay fast.
constexpr int kDeepestBuilt = kMaxServiceAnswerDepth + 4;
constexpr int kMostChildren = 4;

void checkRawDocument(const QByteArray& document)
{
    const std::optional<ServiceAnswer> answer = parseServiceAnswer(document);
    if (!answer)
        return;
    const qsizetype text = answer->version.size() + answer->info.size() + answer->link.size();
    if (text > document.size())
        std::abort();
}

struct Built
{
    QByteArray document;
    ServiceAnswer expected;
    int deepest = 0;
};

bool isBlank(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; });
}

// Text between two pieces of markup: kept unless it is blanks alone.
void flushText(QString* text, QString* target)
{
    if (target && !text->isEmpty() && !isBlank(*text))
        target->append(*text);
    text->clear();
}

void buildElement(FuzzedDataProvider& input, int depth, QString* target, Built& built)
{
    static const char* const kNames[] = {"INFO", "VERSION", "LINK", "info", "r", "b"};
    const char* name = kNames[input.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
    built.deepest = std::max(built.deepest, depth);
    if (depth == 2) {
        const QLatin1String tag(name);
        target = tag == QLatin1String("INFO")      ? &built.expected.info
                 : tag == QLatin1String("VERSION") ? &built.expected.version
                 : tag == QLatin1String("LINK")    ? &built.expected.link
                                                   : nullptr;
        if (target)
            target->clear();
    } else if (depth == 1) {
        target = nullptr;
    }

    built.document += '<' + QByteArray(name) + '>';
    QString text;
    const int children = input.ConsumeIntegralInRange(0, kMostChildren);
    for (int child = 0; child < children && input.remaining_bytes() > 0; ++child) {
        switch (input.ConsumeIntegralInRange(0, 2)) {
        case 0: {
            // Text from an alphabet with blanks and the characters markup
            // must escape.
            static const char kAlphabet[] = "a1. \t\n&<>";
            const int length = input.ConsumeIntegralInRange(0, 6);
            for (int i = 0; i < length; ++i) {
                const char c = kAlphabet[input.ConsumeIntegralInRange<size_t>(0, 8)];
                text += QLatin1Char(c);
                built.document += c == '&'   ? "&amp;"
                                  : c == '<' ? "&lt;"
                                  : c == '>' ? "&gt;"
                                             : QByteArray(1, c);
            }
            break;
        }
        case 1:
            if (depth < kDeepestBuilt) {
                flushText(&text, target);
                buildElement(input, depth + 1, target, built);
            }
            break;
        default:
            flushText(&text, target);
            built.document += "<!-- x -->";
            break;
        }
    }
    flushText(&text, target);
    built.document += "</" + QByteArray(name) + '>';
}

void checkBuiltDocument(FuzzedDataProvider& input)
{
    Built built;
    buildElement(input, 1, nullptr, built);
    const std::optional<ServiceAnswer> answer = parseServiceAnswer(built.document);
    const bool tooDeep = built.deepest > kMaxServiceAnswerDepth;
    if (answer.has_value() == tooDeep)
        std::abort();
    if (answer && (answer->version != built.expected.version ||
                   answer->info != built.expected.info || answer->link != built.expected.link))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkRawDocument(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    FuzzedDataProvider input(data, size);
    checkBuiltDocument(input);
    return 0;
}
