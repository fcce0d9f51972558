// The user's actions that reach outside capture: sample traces, source locations, trace
// import and export, and the text report.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QUrlQuery>

#include <simdjson.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>
#include <system_error>

#include "TraceCore/Investigation.hpp"
#include "TraceCore/Json.hpp"
#include "TraceCore/LocalSource.hpp"
#include "TraceCore/Transfer.hpp"
#include "TraceCore/Uuid.hpp"
#include "shell/Presentation.hpp"
#include "shell/Session.hpp"

using TraceCore::Span;
using TraceCore::Trace;

namespace {

constexpr auto copiedFor = std::chrono::seconds(2);

const char* const unavailableSource = "Source file unavailable in this project. Check the project mapping in Settings.";
// What the user is told after the editor failed, by how far showing the file got.
QString unavailableEditor(Desktop::Revealed revealed) {
    switch (revealed) {
    case Desktop::Revealed::selected:
        return QStringLiteral("The selected editor is unavailable. The file manager has selected the file.");
    case Desktop::Revealed::folderOpened:
        return QStringLiteral("The selected editor is unavailable. The file manager has opened the file’s folder.");
    case Desktop::Revealed::failed: break;
    }
    return QStringLiteral("The selected editor is unavailable. No file manager could show the file.");
}
const char* const rawMessage = "Includes route names, hosts, table names, Git revisions and relative source locations.";
const char* const anonymisedMessage = "Anonymised timeline without names, hosts, paths or absolute timestamps.";

QString invalidTrace() { return QString::fromUtf8(TraceCore::Transfer::Failure().what()); }

QString describe(int error) { return QString::fromStdString(std::generic_category().message(error)); }

// The same rule as registering a folder: links resolved, or the cleaned path when it
// cannot be resolved.
QString resolved(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// ---- sample traces -----------------------------------------------------------------

struct SampleFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

QByteArray readSamples() {
    QString path = QStringLiteral(":/samples/Captured.json");
    if (!QFile::exists(path)) path = QDir::current().filePath(QStringLiteral("Examples/Captured.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SampleFailure(("The sample traces couldn’t be opened. " + file.errorString()).toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw SampleFailure(("The sample traces couldn’t be read. " + file.errorString()).toStdString());
    return bytes;
}

// An array of batches, each an array of span records. Any record that does not decode
// fails the whole file; batches the history refuses are left out by the history itself.
TraceCore::History decodeSamples(const QByteArray& bytes) {
    const SampleFailure malformed("The sample traces couldn’t be read because they aren’t in the correct format.");
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (!TraceCore::Json::parse(parser, std::string_view(bytes.constData(), std::size_t(bytes.size())), root))
        throw malformed;
    simdjson::dom::array batches;
    if (root.get_array().get(batches)) throw malformed;
    TraceCore::History history;
    for (simdjson::dom::element entry : batches) {
        std::optional<std::vector<Span>> batch = TraceCore::Json::decodeSpans(entry);
        if (!batch) throw malformed;
        history.add(std::move(*batch));
    }
    return history;
}

// ---- source locations --------------------------------------------------------------

// A line number as a base-10 integer with an optional sign; only positive ones count.
std::optional<std::int64_t> lineNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative || value <= 0) return std::nullopt;
    return value;
}

// The line of a frame of the form path:line; nothing for any other frame.
std::optional<std::int64_t> sourceLine(std::string_view frame) {
    const std::size_t colon = frame.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return lineNumber(frame.substr(colon + 1));
}

std::optional<QUrl> editorUrl(const QString& editor, const QString& file, std::int64_t line) {
    QUrl url;
    if (editor == QLatin1String("phpstorm")) {
        url.setScheme(editor);
        url.setHost(QStringLiteral("open"));
        QUrlQuery query;
        // The query reads its items as encoded text: a "%" or "+" in a folder name has to
        // reach the editor as itself.
        QString value = file;
        value.replace(QLatin1Char('%'), QLatin1String("%25")).replace(QLatin1Char('+'), QLatin1String("%2B"));
        query.addQueryItem(QStringLiteral("file"), value);
        query.addQueryItem(QStringLiteral("line"), QString::number(line));
        url.setQuery(query);
    } else if (editor == QLatin1String("cursor") || editor == QLatin1String("vscode")) {
        url.setScheme(editor);
        url.setHost(QStringLiteral("file"));
        url.setPath(file + QLatin1Char(':') + QString::number(line), QUrl::DecodedMode);
    } else {
        return std::nullopt;
    }
    if (!url.isValid()) return std::nullopt;
    return url;
}

// ---- trace files -------------------------------------------------------------------

struct Read {
    std::string bytes;
    std::optional<QString> error;  // the system's description of a failed read
    bool refused = false;          // not a regular file, or larger than a trace may be
};

// Reads a regular file of at most `limit` bytes. The size is checked before reading, and
// no more than one byte past the limit is ever read, so a file that grows meanwhile
// cannot take the memory with it.
Read readTrace(const QString& path, std::size_t limit) {
    Read result;
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        std::uintmax_t(info.st_size) > limit) {
        result.refused = true;
        return result;
    }
    // Non-blocking and without following a link: what was checked is what is opened, and
    // a pipe put in its place cannot stall the main thread.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) result.refused = true;
        else result.error = describe(errno);
        return result;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        result.refused = true;
        return result;
    }
    result.bytes.resize(std::min<std::uintmax_t>(std::uintmax_t(opened.st_size), limit) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == result.bytes.size()) {
            if (result.bytes.size() > limit) break;
            result.bytes.resize(std::min(result.bytes.size() * 2, limit + 1));
        }
        const ssize_t count = ::read(fd, result.bytes.data() + filled, result.bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            result.error = describe(errno);
            break;
        }
        if (count == 0) break;
        filled += std::size_t(count);
    }
    ::close(fd);
    result.bytes.resize(filled);
    if (!result.error && filled > limit) result.refused = true;
    return result;
}

// ---- the report --------------------------------------------------------------------

std::string reportText(const Trace& trace, const std::vector<Trace>& history, std::int64_t budget) {
    const TraceCore::Investigation investigation(trace, history, budget);
    const Span& root = trace.root();
    std::string text = "**Tallowick · ";
    text += root.status ? std::to_string(*root.status) : std::string("Trace");
    text += " · " + elapsed(root.duration) + "**\n";
    text += std::to_string(trace.apps().size()) + " apps · " + std::to_string(trace.queryCount()) + " queries (" +
            elapsed(trace.sqlTime()) + " combined) · " + std::to_string(trace.httpCount()) + " HTTP calls\n";
    const TraceCore::Step& hotspot = trace.hotspot();
    text += "Largest self time · " + std::string(kindLabel(hotspot.span().kind)) + " · " + elapsed(hotspot.exclusive) +
            "\n";
    if (const TraceCore::CriticalPath::Entry* dominant = investigation.path().dominant())
        text += "Estimated critical path · " + std::string(kindLabel(dominant->step.span().kind)) + " · " +
                elapsed(dominant->time) + "\n";
    else text += "No path timing\n";
    bool first = true;
    for (const TraceCore::Finding& finding : investigation.findings()) {
        if (!first) text += "\n";
        first = false;
        text += "• " + finding.title;
    }
    return text;
}

}  // namespace

// ---- the actions -------------------------------------------------------------------

void Session::toggleExamples() {
    reset();
    setPage(Page::traces);
    setBaseline(std::nullopt);
    if (!isLive()) {
        setExamples(std::nullopt);
        setImported(std::nullopt);
        return;
    }
    try {
        setExamples(decodeSamples(readSamples()));
    } catch (const std::exception& failure) {
        setError(QString::fromUtf8(failure.what()));
    }
}

bool Session::opensSource(const Span& span, std::string_view frame) const {
    return isLive() && span.extra().project && sourceLine(frame);
}

void Session::source(const Span& span, std::string_view frame) {
    if (!opensSource(span, frame)) return;
    const std::size_t colon = frame.rfind(':');
    const std::optional<std::int64_t> line = sourceLine(frame);
    // Copies: the window keeps running under the modal folder panel and may drop the step
    // that the span and the frame belong to.
    const std::string relative(frame.substr(0, colon));
    const std::string project = *span.extra().project;
    const std::string app = span.app.str();

    std::optional<QString> folder = mappedFolder(span);
    if (!folder) {
        if (!panels_) return;
        const Panels::Answer answer = panels_->chooseFolder(QStringLiteral("Map ") + QString::fromStdString(app));
        if (!answer.confirmed || !answer.path) return;
        registerFolder(*answer.path);
        folder = resolved(*answer.path);
    }

    const std::optional<std::filesystem::path> file =
        TraceCore::LocalSource::file(std::filesystem::path(QFile::encodeName(*folder).toStdString()), relative);
    if (!file) {
        setError(QString::fromUtf8(unavailableSource));
        return;
    }
    defaults_.setString(QStringLiteral("source.") + QString::fromStdString(project + app), *folder);

    const QString editor = defaults_.string(QStringLiteral("editor")).value_or(QStringLiteral("cursor"));
    const QString absolute = QFile::decodeName(QByteArray::fromStdString(file->string()));
    Desktop& system = desktop();
    if (const std::optional<QUrl> url = editorUrl(editor, absolute, *line); url && system.handles(*url)) {
        if (system.open(*url)) return;
    }
    // The message waits for the file manager's answer: it only says the file was selected
    // when something selected it.
    system.reveal(absolute, [self = QPointer<Session>(this)](Desktop::Revealed revealed) {
        if (self) self->setError(unavailableEditor(revealed));
    });
}

void Session::openTrace(const std::optional<QUrl>& given) {
    std::optional<QUrl> url = given;
    if (!url) {
        if (!panels_) return;
        const Panels::Answer answer = panels_->openFile({QStringLiteral("json"), QStringLiteral("tallowick")});
        if (!answer.confirmed) return;
        if (answer.path) url = QUrl::fromLocalFile(*answer.path);
    }
    if (!url || !url->isLocalFile()) {
        setError(invalidTrace());
        return;
    }
    const Read read = readTrace(url->toLocalFile(), TraceCore::Transfer::maxBytes);
    if (read.error) {
        setError(QStringLiteral("The file couldn’t be read. ") + *read.error);
        return;
    }
    if (read.refused) {
        setError(invalidTrace());
        return;
    }
    std::optional<Trace> trace;
    try {
        trace = TraceCore::Transfer::read(read.bytes);
    } catch (const std::exception& failure) {
        setError(QString::fromUtf8(failure.what()));
        return;
    }
    setExamples(std::nullopt);
    setImported(trace);
    setBaseline(std::nullopt);
    show(trace->id(), std::nullopt);
}

void Session::save(Export form) {
    const bool raw = form == Export::raw;
    const std::optional<Trace> trace = selected();
    if (!trace) return;
    const QString extension = raw ? QStringLiteral("json") : QStringLiteral("tallowick");
    QString name;
    try {
        name = QStringLiteral("Trace-") + QString::fromStdString(TraceCore::Uuid::random().string().substr(0, 8)) +
               QLatin1Char('.') + extension;
    } catch (const std::exception& failure) {
        setError(QString::fromUtf8(failure.what()));
        return;
    }
    if (!panels_) return;
    const Panels::Answer answer =
        panels_->saveFile(extension, QString::fromUtf8(raw ? rawMessage : anonymisedMessage), name);
    if (!answer.confirmed || !answer.path) return;

    std::string bytes;
    try {
        bytes = raw ? TraceCore::Json::encodeSpans(trace->spanRefs()) : TraceCore::Transfer::exportTrace(*trace);
    } catch (const std::exception& failure) {
        setError(QString::fromUtf8(failure.what()));
        return;
    }
    // Written beside the target and renamed over it, so a failed export leaves any
    // earlier file whole.
    QSaveFile out(*answer.path);
    if (!out.open(QIODevice::WriteOnly)) {
        setError(QStringLiteral("The trace couldn’t be saved. ") + out.errorString());
        return;
    }
    if (out.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
        const QString reason = out.errorString();
        out.cancelWriting();
        setError(QStringLiteral("The trace couldn’t be saved. ") + reason);
        return;
    }
    if (!out.commit()) setError(QStringLiteral("The trace couldn’t be saved. ") + out.errorString());
}

void Session::report() {
    const std::optional<Trace> trace = selected();
    if (!trace || !clipboard_) return;
    clipboard_->setText(QString::fromStdString(reportText(*trace, traces(), budget_)));
    setCopied(true);
    // Every report starts its own wait; whichever ends sets the flag back.
    QTimer::singleShot(copiedFor, Qt::PreciseTimer, this, [this] { setCopied(false); });
}

// ---- services ----------------------------------------------------------------------

Desktop& Session::desktop() {
    if (!desktop_) desktop_ = std::make_unique<SystemDesktop>();
    return *desktop_;
}

void Session::setDesktop(std::unique_ptr<Desktop> desktop) { desktop_ = std::move(desktop); }

void Session::setPanels(std::unique_ptr<Panels> panels) { panels_ = std::move(panels); }

void Session::setClipboard(std::unique_ptr<Clipboard> clipboard) { clipboard_ = std::move(clipboard); }
