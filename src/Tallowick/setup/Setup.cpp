#include "setup/Setup.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "TraceCore/Projects.hpp"
#include "look/Color.hpp"
#include "look/FileDialogs.hpp"
#include "look/Font.hpp"
#include "look/InkLabel.hpp"
#include "look/PlainText.hpp"
#include "look/Rule.hpp"
#include "look/SoftButton.hpp"
#include "look/SpacedText.hpp"
#include "look/Symbols.hpp"
#include "shell/Refresh.hpp"

namespace {

const QString composerProvider = QStringLiteral("vendor/tallowick/laravel/TallowickServiceProvider.php");

// The folder as the session registers it: links resolved, or the cleaned path when it
// cannot be resolved.
QString resolved(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// The folder's last path component; the root folder has none and is named by its path.
QString lastComponent(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    const QString name = QFileInfo(clean).fileName();
    return name.isEmpty() ? clean : name;
}

std::string readWhole(const QString& path) {
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("Couldn’t read " + name + ": " + file.errorString()).toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(("Couldn’t read " + name + ": " + file.errorString()).toStdString());
    return bytes.toStdString();
}

std::optional<std::string> tryReadWhole(const QString& path) {
    try {
        return readWhole(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString describe(const std::exception& failure) { return QString::fromUtf8(failure.what()); }

// A symbol beside the first line of a text, in a palette colour resolved when painted.
class SymbolMark : public QWidget {
public:
    // `size` is the text's nominal font size; the mark is as tall as one line of `font`.
    SymbolMark(const QString& name, Ink ink, const QFont& font, double size, QWidget* parent)
        : QWidget(parent), name_(name), ink_(ink), side_(symbolSize(size)) {
        const int line = int(std::ceil(QFontMetricsF(font).height()));
        setFixedSize(int(std::ceil(side_)) + 2, std::max(line, int(std::ceil(side_))));
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box((width() - side_) / 2, (height() - side_) / 2, side_, side_);
        drawSymbol(painter, box, name_, ink_.color());
    }

private:
    QString name_;
    Ink ink_;
    double side_;
};

SpacedText* wrapped(const QString& text, const QFont& font, Ink ink, QWidget* parent) {
    auto* label = new SpacedText(text, 0, ink, parent);
    label->setFont(font);
    return label;
}

// A label: the symbol, then the wrapping text.
QWidget* labelled(const QString& symbolName, SpacedText* text, double size, Ink ink, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* symbolMark = new SymbolMark(symbolName, ink, text->font(), size, row);
    text->setParent(row);
    layout->addWidget(symbolMark, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    row->setAccessibleName(text->text());
    return row;
}

}  // namespace

// ---- the sheet ------------------------------------------------------------------------

SetupView::ProviderFiles SetupView::standardFiles() {
    // The copies under the working directory serve a build run without its resources.
    auto locate = [](const QString& resource, const QString& fallback) {
        return QFile::exists(resource) ? resource : QDir::current().filePath(fallback);
    };
    return {locate(QStringLiteral(":/provider/TallowickServiceProvider.php"),
                   QStringLiteral("Laravel/TallowickServiceProvider.php")),
            locate(QStringLiteral(":/provider/LegacyProvider.php"), QStringLiteral("Examples/LegacyProvider.php"))};
}

SetupView::SetupView(Session& session, QWidget* parent)
    : QWidget(parent), session_(session), panels_(std::make_unique<FileDialogs>()) {
    setObjectName(QStringLiteral("setup"));
    setWindowTitle(QStringLiteral("Connect a Laravel app"));
    setFixedWidth(fixedWidth);
    setFont(Font::body());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(19);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(7);
    auto* title = new InkLabel(QStringLiteral("Connect a Laravel app"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(Font::system(21, QFont::DemiBold));
    title->setInk(Color::titleInk);
    header->addWidget(title);
    auto* subtitle = new SpacedText(QStringLiteral("Choose the folder containing artisan for each app. Tallowick adds "
                                                   "a local provider. No Composer changes required."),
                                    3, Color::bodyInk, this);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setFont(Font::body());
    header->addWidget(subtitle);
    column->addLayout(header);

    folderButton_ = new ChoiceButton(ChoiceButton::Mark::folder, {}, this);
    folderButton_->setObjectName(QStringLiteral("folderButton"));
    folderButton_->setToolTip(QStringLiteral("Choose a Laravel project folder"));
    folderButton_->setFont(Font::callout());
    connect(folderButton_, &QAbstractButton::clicked, this, &SetupView::choose);
    column->addWidget(folderButton_);

    tips_ = new QWidget(this);
    tips_->setObjectName(QStringLiteral("tips"));
    auto* tips = new QVBoxLayout(tips_);
    tips->setContentsMargins(0, 0, 0, 0);
    tips->setSpacing(8);
    tips->addWidget(tip(QStringLiteral("terminal"), QStringLiteral("Set APP_ENV=local and use a distinct APP_NAME in "
                                                                   "each app.")));
    tips->addWidget(tip(QStringLiteral("arrow.triangle.branch"),
                        QStringLiteral("Call the API through Laravel’s HTTP client on localhost, 127.0.0.1, ::1 or a "
                                       ".test domain.")));
    tips->addWidget(tip(QStringLiteral("lock"), QStringLiteral("History stays on this computer. Change retention in "
                                                               "Settings.")));
    column->addWidget(tips_);

    chosen_ = new QWidget(this);
    chosen_->setObjectName(QStringLiteral("chosen"));
    auto* chosen = new QVBoxLayout(chosen_);
    chosen->setContentsMargins(0, 0, 0, 0);
    chosen->setSpacing(8);
    explanation_ = wrapped(QString(), Font::body(), Color::titleInk, chosen_);
    explanation_->setObjectName(QStringLiteral("explanation"));
    chosen->addWidget(explanation_);
    included_ = wrapped(QString(), Font::callout(), Color::ocean, chosen_);
    included_->setObjectName(QStringLiteral("included"));
    chosen->addWidget(included_);
    fileList_ =
        new InkLabel(QStringLiteral("app/Providers/TallowickServiceProvider.php\nbootstrap/providers.php"), chosen_);
    fileList_->setObjectName(QStringLiteral("files"));
    fileList_->setFont(Font::monospaced(12));
    fileList_->setInk(Color::bodyInk);
    fileList_->setSelectable(true);
    chosen->addWidget(fileList_);
    column->addWidget(chosen_);

    issueLine_ = wrapped(QString(), Font::body(), Color::failure, this);
    issueLine_->setObjectName(QStringLiteral("issue"));
    column->addWidget(issueLine_);

    noteText_ = wrapped(QString(), Font::body(), Color::good, this);
    noteText_->setObjectName(QStringLiteral("noteText"));
    noteLine_ = labelled(QStringLiteral("checkmark.circle"), noteText_, 13, Color::good, this);
    noteLine_->setObjectName(QStringLiteral("note"));
    nextStepText_ = wrapped(QString(), Font::callout(), Color::bodyInk, this);
    nextStepText_->setObjectName(QStringLiteral("nextStepText"));
    nextStepLine_ = labelled(QStringLiteral("terminal"), nextStepText_, 12, Color::bodyInk, this);
    nextStepLine_->setObjectName(QStringLiteral("nextStep"));
    auto* outcome = new QVBoxLayout;
    outcome->setContentsMargins(0, 0, 0, 0);
    outcome->setSpacing(8);
    outcome->addWidget(noteLine_);
    outcome->addWidget(nextStepLine_);
    column->addLayout(outcome);

    column->addWidget(new Rule(this));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    done_ = new SoftButton(QStringLiteral("Done"), false, Color::controlAccent, this);
    done_->setObjectName(QStringLiteral("done"));
    connect(done_, &QAbstractButton::clicked, this, &SetupView::dismiss);
    buttons->addWidget(done_);
    main_ = new SoftButton(QStringLiteral("Connect"), true, Color::controlAccent, this);
    main_->setObjectName(QStringLiteral("mainAction"));
    connect(main_, &QAbstractButton::clicked, this, &SetupView::act);
    buttons->addWidget(main_);
    column->addLayout(buttons);

    refresh_ = new Refresh(session_, this, [this] { refresh(); });
    refresh();
}

SetupView::~SetupView() = default;

void SetupView::setPanels(std::unique_ptr<Panels> panels) {
    panels_ = panels ? std::move(panels) : std::make_unique<FileDialogs>();
}

void SetupView::setProviderFiles(std::optional<ProviderFiles> files) { files_ = std::move(files); }

SetupView::ProviderFiles SetupView::files() const { return files_ ? *files_ : standardFiles(); }

QWidget* SetupView::tip(const QString& symbolName, const QString& text) {
    return labelled(symbolName, wrapped(text, Font::callout(), Color::bodyInk, this), 12, Color::bodyInk, this);
}

// ---- actions --------------------------------------------------------------------------

void SetupView::choose() {
    const Panels::Answer answer = panels_->chooseFolder(QStringLiteral("Select Project"));
    if (!answer.confirmed || !answer.path || answer.path->isEmpty()) return;
    const QString folder = *answer.path;

    issue_.reset();
    project_.reset();
    note_.reset();
    nextStep_.reset();

    // A project with the Composer package already reports; it only needs watching.
    if (QFileInfo::exists(QDir(folder).filePath(composerProvider))) {
        session_.registerFolder(folder);
        if (!session_.isLive()) session_.toggleExamples();
        note_ = QStringLiteral("Mapped the existing Composer provider. No files changed.");
        nextStep_ = nextStep(folder);
        refresh();
        return;
    }

    try {
        std::string providerTemplate = readWhole(files().providerTemplate);
        project_.emplace(std::filesystem::path(QFile::encodeName(folder).toStdString()), std::move(providerTemplate));
    } catch (const std::exception& failure) {
        issue_ = describe(failure);
        refresh();
        return;
    }
    folder_ = folder;

    upgrade_ = false;
    if (project_->installed()) {
        const std::optional<std::string> current = project_->existing();
        const std::optional<std::string> previous = tryReadWhole(files().previous);
        upgrade_ = current && previous && *current == *previous;
    }
    refresh();
}

void SetupView::act() {
    if (!project_) return;
    // What the project was before anything changed names the outcome.
    const bool wasInstalled = project_->installed();
    const QString folder = folder_;
    try {
        if (upgrade_) {
            const std::string previous = readWhole(files().previous);
            project_->upgrade(previous);
            session_.registerFolder(folder);
        } else if (wasInstalled) {
            project_->disconnect();
            QStringList folders = session_.projects();
            if (folders.removeAll(resolved(folder)) > 0) session_.setProjects(std::move(folders));
        } else {
            project_->connect();
            session_.registerFolder(folder);
        }
    } catch (const std::exception& failure) {
        issue_ = describe(failure);
        refresh();
        return;
    }

    if (upgrade_ || !wasInstalled) {
        if (!session_.isLive()) session_.toggleExamples();
        const std::string key = TraceCore::ProjectGroup::key(resolved(folder).toStdString());
        std::vector<TraceCore::ProjectGroup> groups = session_.groups();
        const auto active = std::find_if(groups.begin(), groups.end(), [&](const TraceCore::ProjectGroup& group) {
            return session_.groupID() && group.id == *session_.groupID();
        });
        if (active != groups.end() && active->projects.insert(key).second) session_.setGroups(std::move(groups));
    }

    const QString outcome = upgrade_       ? QStringLiteral("upgraded")
                            : wasInstalled ? QStringLiteral("disconnected")
                                           : QStringLiteral("connected");
    note_ = lastComponent(folder) + QLatin1Char(' ') + outcome + QLatin1Char('.');
    nextStep_ = wasInstalled && !upgrade_ ? std::nullopt : std::optional<QString>(nextStep(folder));
    project_.reset();
    issue_.reset();
    refresh();
}

void SetupView::dismiss() {
    emit dismissed();
    if (session_.setup()) session_.setSetup(false);
    if (isWindow()) close();
}

// ---- showing --------------------------------------------------------------------------

QString SetupView::action() const {
    if (!project_) return {};
    if (upgrade_) return QStringLiteral("Upgrade Provider");
    return project_->installed() ? QStringLiteral("Disconnect") : QStringLiteral("Connect");
}

QString SetupView::nextStep(const QString& folder) {
    // The first trace comes only from a request the app serves in its local environment.
    const QString next = QStringLiteral(
        "Next, start %1 with APP_ENV=local and open one of its pages. "
        "Its requests appear in the list.");
    return next.arg(lastComponent(folder));
}

QString SetupView::explanation() const {
    if (!project_) return {};
    if (upgrade_) return QStringLiteral("Upgrade the unmodified 0.1 provider to enable v1 profiling.");
    return project_->installed() ? QStringLiteral("Disconnecting removes the provider and its registration.")
                                 : QStringLiteral("Connecting adds a provider and registers it in these files.");
}

void SetupView::refresh() {
    const bool chosen = project_.has_value();
    if (chosen) folderButton_->setLines(lastComponent(folder_), folder_);
    else
        folderButton_->setLines(QStringLiteral("Choose project…"),
                                QStringLiteral("Standard providers list · tested on Laravel 12 and 13"));

    tips_->setVisible(!chosen);
    chosen_->setVisible(chosen);
    main_->setVisible(chosen);
    if (chosen) {
        // The project files are read again on every showing: they may change on disk.
        const bool installed = project_->installed();
        explanation_->setText(explanation());
        main_->setLabel(action());
        const std::optional<TraceCore::ProjectGroup> group = session_.group();
        const bool including = group && (upgrade_ || !installed);
        included_->setVisible(including);
        included_->setText(including ? QStringLiteral("Included in ") + qtext(group->name) : QString());
    }

    issueLine_->setVisible(issue_.has_value());
    issueLine_->setText(issue_.value_or(QString()));
    noteLine_->setVisible(note_.has_value());
    noteText_->setText(note_.value_or(QString()));
    noteLine_->setAccessibleName(note_.value_or(QString()));
    nextStepLine_->setVisible(nextStep_.has_value());
    nextStepText_->setText(nextStep_.value_or(QString()));
    nextStepLine_->setAccessibleName(nextStep_.value_or(QString()));
    // A row keeps the height of its last text until told, and a new text may wrap onto more
    // lines (a long folder name).
    noteLine_->updateGeometry();
    nextStepLine_->updateGeometry();
    fitHeight();
}

void SetupView::fitHeight() {
    // The width is fixed; the height is whatever the shown content needs at that width.
    for (QLayout* nested : findChildren<QLayout*>()) nested->invalidate();
    layout()->invalidate();
    const int height =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(fixedWidth) : layout()->totalSizeHint().height();
    setFixedHeight(height);
}

void SetupView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::desk.color());
}

void SetupView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Coming back from an editor or a terminal: the project files may have changed there.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) refresh();
}

void SetupView::showEvent(QShowEvent* event) {
    refresh();
    QWidget::showEvent(event);
}

void SetupView::keyPressEvent(QKeyEvent* event) {
    // "Done" is the cancel key's button.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        done_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}
