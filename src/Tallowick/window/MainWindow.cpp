#include "window/MainWindow.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QSplitterHandle>
#include <QVBoxLayout>

#include "TraceCore/Projects.hpp"
#include "analysis/Analysis.hpp"
#include "analysis/InvestigationSheet.hpp"
#include "look/Alerts.hpp"
#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "look/Shortcuts.hpp"
#include "look/SoftButton.hpp"
#include "look/Symbols.hpp"
#include "look/WindowFit.hpp"
#include "setup/Setup.hpp"
#include "setup/Workspaces.hpp"
#include "shell/Refresh.hpp"
#include "trace/Requests.hpp"
#include "trace/Timeline.hpp"
#include "trace/WaitingView.hpp"
#include "window/Commands.hpp"
#include "window/ContentUnavailable.hpp"
#include "window/Rail.hpp"
#include "window/Toolbar.hpp"

namespace {

// A plain area filled with one palette colour.
class Surface : public QWidget {
public:
    // Keeps the ink and asks it for its colour at each paint, so a repaint is enough to pick up a
    // new appearance.
    Surface(Ink ink, QWidget* parent) : QWidget(parent), ink_(ink) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ink_.color());
    }

private:
    Ink ink_;
};

// The split's divider: a hairline the user can drag.
class Divider : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Color::rule.color());
    }
};

class Split : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    // QSplitter calls this for each handle it needs, which is how the drawn divider replaces the
    // style's own.
    QSplitterHandle* createHandle() override { return new Divider(orientation(), this); }
};

// The banner while capture is paused, on honey at 0.08.
class PausedBanner : public QWidget {
public:
    explicit PausedBanner(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Color::honey.opacity(0.08));
    }
};

// Writes a resolved colour into the widget's palette, so it has to be called again when the
// appearance changes.
void setInk(QWidget* widget, Ink ink) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, ink.color());
    widget->setPalette(palette);
}

QString sheetTitle(MainWindow::Sheet sheet) {
    switch (sheet) {
    case MainWindow::Sheet::groupEditor: return QStringLiteral("Workspace");
    case MainWindow::Sheet::investigation: return QStringLiteral("Investigation");
    case MainWindow::Sheet::setup: return QStringLiteral("Connect a Laravel app");
    }
    return {};
}

}  // namespace

MainWindow::MainWindow(Session& session, QWidget* parent) : QMainWindow(parent), session_(session) {
    setObjectName(QStringLiteral("monitor"));
    setWindowTitle(QStringLiteral("Tallowick"));
    setUnifiedTitleAndToolBarOnMac(true);

    toolbar_ = new Toolbar(session_, {[this] { return sidebar_; }, [this](bool wanted) { setSidebar(wanted); }}, *this);
    addToolBar(Qt::TopToolBarArea, toolbar_);
    commands_ = new Commands(session_, *this);
    buildMenus();

    auto* row = new Surface(Color::rail, this);
    row->setMinimumSize(minimumContent);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    rail_ = new Rail(session_, row);
    connect(rail_, &Rail::settingsRequested, this, &MainWindow::settingsRequested);
    rowLayout->addWidget(rail_);

    split_ = new Split(Qt::Horizontal, row);
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);
    rowLayout->addWidget(split_, 1);

    detail_ = new Surface(Color::desk, split_);
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setMinimumWidth(detailMinimum);
    detailLayout_ = new QVBoxLayout(detail_);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    detailLayout_->setSpacing(0);
    split_->addWidget(detail_);
    split_->setStretchFactor(0, 1);

    // Banners: both built once, at most one shown.
    problemBanner_ = new QWidget(detail_);
    auto* problemRow = new QHBoxLayout(problemBanner_);
    problemRow->setContentsMargins(10, 10, 10, 10);
    problemRow->setSpacing(8);
    problemText_ = PlainText::label(QString(), problemBanner_);
    problemText_->setFont(Font::body());
    retry_ = new QPushButton(QStringLiteral("Retry"), problemBanner_);
    problemRow->addStretch(1);
    problemRow->addWidget(problemText_);
    problemRow->addWidget(retry_);
    problemRow->addStretch(1);
    connect(retry_, &QPushButton::clicked, this, [this] { session_.listen(); });
    detailLayout_->addWidget(problemBanner_);

    pausedBanner_ = new PausedBanner(detail_);
    auto* pausedRow = new QHBoxLayout(pausedBanner_);
    pausedRow->setContentsMargins(22, 5, 22, 5);
    pausedRow->setSpacing(6);
    auto* pausedSymbol = new QLabel(pausedBanner_);
    pausedSymbol->setObjectName(QStringLiteral("pausedSymbol"));
    auto* pausedText = PlainText::label(QStringLiteral("Capture paused"), pausedBanner_);
    pausedText->setObjectName(QStringLiteral("pausedText"));
    pausedText->setFont(Font::body());
    resume_ = new SoftButton(QStringLiteral("Resume"), false, Color::controlAccent, pausedBanner_);
    pausedRow->addWidget(pausedSymbol);
    pausedRow->addWidget(pausedText);
    pausedRow->addStretch(1);
    pausedRow->addWidget(resume_);
    connect(resume_, &QAbstractButton::clicked, this, [this] { session_.setPaused(false); });
    detailLayout_->addWidget(pausedBanner_);

    setCentralWidget(row);

    const auto colours = [this, pausedSymbol, pausedText] {
        setInk(problemText_, Color::titleInk);
        setInk(pausedText, Color::honey);
        pausedSymbol->setPixmap(symbol(u"pause.circle", Color::honey.color(), symbolSize(13)));
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, Color::titleInk.color());
        palette.setColor(QPalette::Window, Color::rail.color());
        setPalette(palette);
    };
    connect(&Appearance::shared(), &Appearance::changed, this, colours);
    colours();

    seenFocus_ = session_.focusID();
    refresh_ = new Refresh(session_, this, [this] { refresh(); });
    refresh();
    place();
}

void MainWindow::place() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) {
        resize(defaultSize);
        return;
    }
    // The platform window first: its frame, where the platform knows it already, counts in
    // what must fit.
    (void)winId();
    QList<QRect> rooms;
    for (const QScreen* screen : QGuiApplication::screens()) rooms << screen->availableGeometry();
    const std::optional<QString> saved = session_.defaults().string(QString::fromLatin1(frameKey));
    const QSize least = minimumSizeHint().expandedTo(minimumSize());
    setGeometry(WindowFit::place(saved ? WindowFit::decode(*saved) : std::nullopt, defaultSize, least, rooms,
                                 primary->availableGeometry(), WindowFit::frame(*this)));
}

void MainWindow::keepFrame() {
    // Where the user left it, not where maximising put it.
    const QRect frame = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    if (frame.isValid()) session_.defaults().setString(QString::fromLatin1(frameKey), WindowFit::encode(frame));
}

MainWindow::~MainWindow() {
    if (isVisible()) keepFrame();
    // The sheets and alerts are children; none may report its closing to a half-gone window.
    for (SheetSlot& slot : sheets_)
        if (slot.dialog) slot.dialog->disconnect(this);
    for (AlertSlot* slot : {&clearAlert_, &errorAlert_})
        if (slot->box) slot->box->disconnect(this);
}

// Runs the extras after the table's File rows. Settings is merely announced by signal, the same
// one the rail's button raises, since this window does not own the settings window.
void MainWindow::buildMenus() {
    commands_->install(*menuBar(), [this](QMenu& file) {
        file.addSeparator();
        QAction* settings = file.addAction(QStringLiteral("Settings…"));
        settings->setShortcut(Shortcut::settings());
        connect(settings, &QAction::triggered, this, &MainWindow::settingsRequested);
        file.addSeparator();
        QAction* close = file.addAction(QStringLiteral("Close Window"));
        // The standard key can stand for several key combinations on a platform, hence the plural
        // setter.
        close->setShortcuts(QKeySequence::Close);
        connect(close, &QAction::triggered, this, &QWidget::close);
        QAction* quit = file.addAction(QStringLiteral("Quit Tallowick"));
        quit->setShortcut(Shortcut::quit());
        // On macOS this role moves the entry to the application menu.
        quit->setMenuRole(QAction::QuitRole);
        // Queued, so the quit starts from the event loop after the menu has finished handling the
        // click.
        connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
}

// The sidebar flag belongs to the window and not to the session, so no session change would
// announce it and the refresh is called here directly.
void MainWindow::setSidebar(bool wanted) {
    if (sidebar_ == wanted) return;
    sidebar_ = wanted;
    refresh();
}

// The list exists just while it is shown, so without one the answer is false.
bool MainWindow::searching() const { return list_ && list_->searching(); }

// Brings every part in line with the session, and the order matters. Columns come first because
// revealing the selection needs the list, and the find request follows the content because it may
// change page and columns again.
void MainWindow::refresh() {
    refreshBanner();
    refreshColumns();
    // A jump from another page brings its trace into view in the request list, also in a
    // list made for it just now, which would otherwise start at its top.
    if (session_.focusID() != seenFocus_) {
        // Recorded even when there is no list, so a jump made with the sidebar hidden is not
        // replayed when the list appears later.
        seenFocus_ = session_.focusID();
        if (list_) list_->view()->revealSelected();
    }
    refreshContent();
    takeFindRequest();
    refreshSheets();
    refreshAlerts();
}

void MainWindow::refreshBanner() {
    // A problem hides the paused banner even while capture is paused.
    if (session_.problem()) {
        banner_ = Banner::problem;
        problemText_->setText(problemMessage(*session_.problem()));
    } else if (session_.paused()) {
        banner_ = Banner::paused;
    } else {
        banner_ = Banner::none;
    }
    problemBanner_->setVisible(banner_ == Banner::problem);
    pausedBanner_->setVisible(banner_ == Banner::paused);
}

QString MainWindow::problemMessage(const QString& problem) {
    // The system's error texts ("Address already in use") are phrases, not sentences.
    const QString lead = QStringLiteral("Can’t listen on 127.0.0.1:%1.").arg(Receiver::defaultPort);
    const QString text = problem.trimmed();
    if (text.isEmpty()) return lead;
    static const QString closing = QStringLiteral(".!?…");
    return lead + QLatin1Char(' ') + text + (closing.contains(text.back()) ? QString() : QStringLiteral("."));
}

// The list is created and destroyed, not hidden: it exists while the sidebar is on, the traces
// page is open and the session's traces are not empty. Calling this twice in a row changes nothing
// the second time.
void MainWindow::refreshColumns() {
    const bool wanted = sidebar_ && session_.page() == Page::traces && !session_.traces().empty();
    if (wanted && !list_) {
        list_ = new RequestList(session_);
        list_->setMinimumWidth(RequestList::minimumWidth);
        list_->setMaximumWidth(RequestList::maximumWidth);
        // The split becomes the list's parent here; until then the new widget has none.
        split_->insertWidget(0, list_);
        split_->setStretchFactor(0, 0);
        split_->setStretchFactor(1, 1);
        // Before the first layout the split may be narrower than both ideal widths, so the larger
        // value is used. If the list's ideal were 300 in a split of 1000, the detail would get
        // 699, the last pixel being the handle.
        const int total = std::max(split_->width(), RequestList::idealWidth + detailIdeal);
        split_->setSizes({RequestList::idealWidth, total - RequestList::idealWidth - split_->handleWidth()});
    } else if (!wanted && list_) {
        // At once: the list reads the session, which may not outlive a deferred deletion.
        // No path of the list's own leads here directly; its changes come back queued.
        // The focus leaves it first, so no focus change reaches it half destroyed.
        if (QWidget* focus = QApplication::focusWidget(); focus && list_->isAncestorOf(focus))
            detail_->setFocus(Qt::OtherFocusReason);
        delete list_;
        list_ = nullptr;
    }
}

// Swaps the one view under the banners. The caller passes a view made as a child of detail_,
// together with the kind and identity that refreshContent compares next time to decide whether it
// can stay.
void MainWindow::setContent(Content kind, const QString& identity, QWidget* view) {
    if (contentView_) {
        // Hiding the focused view would pass the focus on as if by Tab, and every control
        // would show its keyboard focus ring from then on; the column takes it instead.
        if (QWidget* focus = QApplication::focusWidget(); focus && contentView_->isAncestorOf(focus))
            detail_->setFocus(Qt::OtherFocusReason);
        detailLayout_->removeWidget(contentView_);
        // Deletion waits for the event loop, so code of the old view that is still running can
        // return; hiding it at once keeps both views from showing together.
        contentView_->deleteLater();
        contentView_->hide();
    }
    content_ = kind;
    contentIdentity_ = identity;
    contentView_ = view;
    detailLayout_->addWidget(view, 1);
    view->show();
}

void MainWindow::refreshContent() {
    const std::vector<TraceCore::Trace> traces = session_.traces();
    if (!traces.empty()) {
        if (session_.page() == Page::traces) {
            if (const std::optional<TraceCore::Trace> trace = session_.selected()) {
                // The trace's id is the screen's identity: a new version of the same trace
                // keeps the screen and its state; another trace starts it over as a new
                // screen would (nothing chosen, the waterfall from its top). The widgets
                // themselves are kept: while requests stream in, the newest trace changes
                // many times a second and building a screen each time held the window.
                const QString id = qtext(trace->id());
                if (content_ == Content::timeline && contentView_) {
                    auto* screen = static_cast<Timeline*>(contentView_);
                    if (contentIdentity_ != id) {
                        // As for a screen that goes: the column takes the keyboard focus.
                        if (QWidget* focus = QApplication::focusWidget(); focus && screen->isAncestorOf(focus))
                            detail_->setFocus(Qt::OtherFocusReason);
                        contentIdentity_ = id;
                    }
                    screen->setTrace(*trace);
                } else {
                    setContent(Content::timeline, id, new Timeline(session_, *trace, detail_));
                }
                return;
            }
            if (content_ != Content::noMatches || !contentView_) {
                auto* state = new ContentUnavailable(QStringLiteral("magnifyingglass"),
                                                     QStringLiteral("No matching traces"), QString(), detail_);
                auto* clear = new SoftButton(QStringLiteral("Clear Filters"), false, Color::controlAccent);
                connect(clear, &QAbstractButton::clicked, this, [this] { session_.reset(); });
                state->addAction(clear);
                setContent(Content::noMatches, QString(), state);
            }
            return;
        }
        // Each page gets a fresh view, so its own state starts over.
        const QString page = rawValue(session_.page());
        if (content_ != Content::analysis || contentIdentity_ != page || !contentView_)
            setContent(Content::analysis, page, new AnalysisView(session_, detail_));
        return;
    }

    const std::optional<TraceCore::ProjectGroup> group = session_.group();
    if (group && session_.isLive()) {
        const QString name = qtext(group->name);
        const QString identity = qtext(group->id.string()) + QLatin1Char('/') + name;
        if (content_ != Content::workspace || contentIdentity_ != identity || !contentView_) {
            auto* state =
                new ContentUnavailable(QStringLiteral("square.stack.3d.up"), name,
                                       QStringLiteral("Waiting for requests that start in this workspace."), detail_);
            auto* edit = new QPushButton(QStringLiteral("Edit Workspace"));
            auto* all = new QPushButton(QStringLiteral("All Projects"));
            const TraceCore::Uuid id = group->id;
            connect(edit, &QPushButton::clicked, this, [this, id] {
                // The workspace as it is now, not as it was when the button was made.
                if (const std::optional<TraceCore::ProjectGroup> current = session_.group();
                    current && current->id == id)
                    session_.setEditingGroup(current);
            });
            connect(all, &QPushButton::clicked, this, [this] { session_.switchGroup(std::nullopt); });
            state->addAction(edit);
            state->addAction(all);
            setContent(Content::workspace, identity, state);
        }
        return;
    }

    if (content_ != Content::waiting || !contentView_)
        setContent(Content::waiting, QString(), new WaitingView(session_, detail_));
}

void MainWindow::takeFindRequest() {
    // Acted on whenever the window is shown with the request pending, also when it was made
    // while the window was closed.
    if (!session_.focusSearch() || findQueued_ || !isVisible()) return;
    // Marks the request as taken until the queued step runs, so refreshes in between do not queue
    // it again.
    findQueued_ = true;
    if (session_.page() != Page::traces) session_.setPage(Page::traces);
    // Set directly, as setSidebar would start another refresh from inside this one.
    sidebar_ = true;
    refreshColumns();
    // The field takes the focus on the next turn, once the column has been laid out.
    QMetaObject::invokeMethod(
        this,
        [this] {
            findQueued_ = false;
            // Checked again because the session may have changed before this turn. If it has no
            // traces there is no list, and the request is cleared without a field to focus.
            refreshColumns();
            if (list_) list_->setSearching(true);
            session_.setFocusSearch(false);
        },
        Qt::QueuedConnection);
}

// ---- sheets ----------------------------------------------------------------------------

std::optional<QString> MainWindow::wantedSheet(Sheet sheet) const {
    // Returns the identity of what the sheet should show, or nothing when the session does not ask
    // for it. The setup sheet has a constant identity, so unlike the other two it is never
    // replaced by another of its kind.
    switch (sheet) {
    case Sheet::groupEditor:
        if (session_.editingGroup()) return qtext(session_.editingGroup()->id.string());
        return std::nullopt;
    case Sheet::investigation:
        if (session_.investigating()) return qtext(session_.investigating()->id());
        return std::nullopt;
    case Sheet::setup:
        if (session_.setup()) return QStringLiteral("setup");
        return std::nullopt;
    }
    return std::nullopt;
}

QDialog* MainWindow::makeSheet(Sheet sheet) {
    auto* dialog = new QDialog(this);
    dialog->setWindowTitle(sheetTitle(sheet));
    Alerts::asDialog(*dialog);
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    if (sheet == Sheet::investigation) {
        dialog->setObjectName(QStringLiteral("investigationSheet"));
        layout->addWidget(new InvestigationSheet(session_, *session_.investigating(), dialog));
        dialog->resize(InvestigationSheet::sheetWidth, InvestigationSheet::sheetHeight);
    } else if (sheet == Sheet::groupEditor) {
        dialog->setObjectName(QStringLiteral("groupEditor"));
        // The editor grows and shrinks with its list; the sheet follows it.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(new GroupEditor(session_, *session_.editingGroup(), dialog));
    } else {
        dialog->setObjectName(QStringLiteral("setup"));
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(new SetupView(session_, dialog));
    }
    return dialog;
}

void MainWindow::sheetClosed(QDialog& dialog, Sheet sheet) {
    // A sheet with a way out of its own takes that way, whoever closed the dialog.
    if (auto* investigation = dialog.findChild<InvestigationSheet*>()) {
        investigation->dismiss();
        return;
    }
    if (auto* setup = dialog.findChild<SetupView*>()) {
        setup->dismiss();
        return;
    }
    switch (sheet) {
    case Sheet::groupEditor: session_.setEditingGroup(std::nullopt); break;
    case Sheet::investigation: session_.setInvestigating(std::nullopt); break;
    case Sheet::setup: session_.setSetup(false); break;
    }
}

void MainWindow::dismiss(SheetSlot& slot) {
    QDialog* dialog = slot.dialog;
    slot.dialog = nullptr;
    slot.identity.clear();
    withdraw(dialog);
}

void MainWindow::placeSheet(QDialog& dialog) {
    // Under the toolbar, across the middle of the window, as a sheet drops from there; its
    // lower edge clear of the window's buttons and lines of text, or below them, never
    // across one.
    QWidget* content = centralWidget();
    const QRect area(content->mapToGlobal(QPoint(0, 0)), content->size());
    const QSize outer = dialog.size().grownBy(WindowFit::frame(dialog));
    const int x = area.left() + (area.width() - outer.width()) / 2;
    QList<std::pair<int, int>> controls;
    for (const QWidget* widget : content->findChildren<QWidget*>()) {
        if (!qobject_cast<const QAbstractButton*>(widget) && !qobject_cast<const QLabel*>(widget)) continue;
        if (!widget->isVisible() || widget->height() > sheetObstacle) continue;
        const QRect place(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        if (place.right() < x || place.left() >= x + outer.width()) continue;
        controls.append({place.top(), place.bottom() + 1});
    }
    dialog.move(x, WindowFit::sheetTop(area.top(), outer.height(), area.bottom() + 1, controls, sheetClearance));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize)
        for (const SheetSlot& slot : sheets_)
            if (slot.dialog == watched) placeSheet(*slot.dialog);
    return QMainWindow::eventFilter(watched, event);
}

QDialog* MainWindow::sheet() const {
    for (const SheetSlot& slot : sheets_)
        if (slot.dialog) return slot.dialog;
    return nullptr;
}

std::optional<MainWindow::Sheet> MainWindow::sheetKind() const {
    // A slot's index is the numeric value of its Sheet, so the enumeration must stay in step with
    // the array.
    for (std::size_t i = 0; i < sheets_.size(); ++i)
        if (sheets_[i].dialog) return Sheet(i);
    return std::nullopt;
}

void MainWindow::refreshSheets() {
    const bool shown = isVisible();
    bool open = false;
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        SheetSlot& slot = sheets_[i];
        if (!slot.dialog) continue;
        // Another identity replaces the sheet; none closes it; a hidden window holds it back.
        if (!shown || wantedSheet(Sheet(i)) != slot.identity) dismiss(slot);
        else open = true;
    }
    // One sheet at a time, the first wanted in order; the others wait for it to close.
    if (open || !shown) return;
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        const std::optional<QString> identity = wantedSheet(Sheet(i));
        if (!identity) continue;
        QDialog* dialog = makeSheet(Sheet(i));
        sheets_[i] = {dialog, *identity};
        // Placed before it shows, and again whenever its content makes it grow or shrink.
        dialog->layout()->activate();
        placeSheet(*dialog);
        dialog->installEventFilter(this);
        connect(dialog, &QDialog::finished, this, [this, i, dialog] {
            if (sheets_[i].dialog != dialog) return;
            sheets_[i] = {};
            dialog->deleteLater();
            sheetClosed(*dialog, Sheet(i));
        });
        dialog->open();
        return;
    }
}

// ---- alerts ----------------------------------------------------------------------------

QMessageBox* MainWindow::clearAlert() const { return clearAlert_.box; }

QMessageBox* MainWindow::errorAlert() const { return errorAlert_.box; }

// Names the scope the user is about to clear: the workspace's name, such as "the traces in Shop",
// or "all projects" when none is chosen.
QString MainWindow::clearMessage(const Session& session) {
    const std::optional<TraceCore::ProjectGroup> group = session.group();
    const QString scope = group ? qtext(group->name) : QStringLiteral("all projects");
    return QStringLiteral("This removes the traces in ") + scope +
           QStringLiteral(" from memory and local history, including any shared with other workspaces.");
}

void MainWindow::refreshAlerts() {
    const bool shown = isVisible();
    refreshAlert(
        clearAlert_, session_.clearing() && shown ? std::optional(clearMessage(session_)) : std::nullopt,
        [this](const QString& message) {
            QMessageBox* box = Alerts::make(this, QStringLiteral("Clear live traces?"), message);
            box->setObjectName(QStringLiteral("clearAlert"));
            QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
            QPushButton* clear = box->addButton(QStringLiteral("Clear Traces"), QMessageBox::DestructiveRole);
            Alerts::shape(*box, clear);
            box->setDefaultButton(cancel);
            box->setEscapeButton(cancel);
            return box;
        },
        [this](QMessageBox& box) {
            if (box.clickedButton() && box.buttonRole(box.clickedButton()) == QMessageBox::DestructiveRole)
                session_.clear();
            session_.setClearing(false);
        });
    // A message written while the alert is open replaces the one shown.
    refreshAlert(
        errorAlert_, shown ? session_.error() : std::nullopt,
        [this](const QString& message) {
            QMessageBox* box = Alerts::make(this, QStringLiteral("Tallowick"), message);
            box->setObjectName(QStringLiteral("errorAlert"));
            QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
            Alerts::shape(*box);
            box->setDefaultButton(ok);
            box->setEscapeButton(ok);
            return box;
        },
        [this](QMessageBox&) { session_.setError(std::nullopt); });
}

void MainWindow::refreshAlert(AlertSlot& slot, const std::optional<QString>& message,
                              const std::function<QMessageBox*(const QString&)>& make,
                              std::function<void(QMessageBox&)> answered) {
    if (!message) return dismiss(slot);
    if (slot.box) {
        if (slot.box->text() != *message) slot.box->setText(*message);
        return;
    }
    QMessageBox* box = make(*message);
    connect(box, &QMessageBox::finished, this, [this, &slot, box, answered = std::move(answered)] {
        if (slot.box != box) return;
        slot.box = nullptr;
        box->deleteLater();
        answered(*box);
    });
    slot.box = box;
    box->open();
}

void MainWindow::dismiss(AlertSlot& slot) {
    QMessageBox* box = slot.box;
    slot.box = nullptr;
    withdraw(box);
}

void MainWindow::withdraw(QDialog* dialog) {
    if (!dialog) return;
    // Closed by the window, not by the user: the session member is already what it should be.
    dialog->disconnect(this);
    dialog->hide();
    dialog->deleteLater();
}

// Visibility is not part of the session, so the refresh has to be asked for here; it opens the
// sheets and alerts held back while the window was hidden and takes up a pending find request.
void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    refresh_->schedule();
}

void MainWindow::hideEvent(QHideEvent* event) {
    if (!event->spontaneous()) keepFrame();
    QMainWindow::hideEvent(event);
    refresh_->schedule();
}
