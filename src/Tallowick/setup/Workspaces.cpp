/*
 * Shows the workspace picker and the sheet that edits one workspace. The picker reads its title
 * and menu from the session; choosing an entry switches the group or hands the session a draft to
 * edit. The editor changes only its own copy, draft_, and the list of added folders, pending_, and
 * after each change refresh() derives rows, notice and buttons from them. The session's groups are
 * written in save() and confirmDelete(), which then switch the group and end in close(). Once
 * closed_ is set, adding, saving, cancelling and asking to delete do nothing.
 */
#include "setup/Workspaces.hpp"

#include <QCollator>
#include <QCursor>
#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <set>

#include "TraceCore/Text.hpp"
#include "TraceCore/Trace.hpp"
#include "look/Alerts.hpp"
#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/FileDialogs.hpp"
#include "look/Font.hpp"
#include "look/PlainButton.hpp"
#include "look/PlainText.hpp"
#include "look/RaisedPanel.hpp"
#include "look/Rule.hpp"
#include "look/SoftButton.hpp"
#include "look/Symbols.hpp"
#include "setup/Form.hpp"
#include "shell/Refresh.hpp"

using TraceCore::ProjectGroup;

namespace {

// Shared by the picker's title and the menu's first entry, so the two read the same.
const QString allProjects = QStringLiteral("All projects");

// The picker's label.
constexpr double pickerLead = 10;
constexpr double pickerSymbol = 16;
constexpr double pickerGap = 6;
constexpr double pickerChevron = 9;
constexpr double pickerTrail = 6;
constexpr double menuSymbol = 16;

QColor faint(const Ink& ink, double opacity) { return ink.opacity(opacity); }

// The palette stores a plain colour, not the ink, so this has to run again whenever the appearance
// changes; applyColours() does that.
void setInk(QWidget* widget, QPalette::ColorRole role, const Ink& ink) {
    QPalette palette = widget->palette();
    palette.setColor(role, ink.color());
    widget->setPalette(palette);
}

// The same rule as registering a folder: links resolved, or the cleaned path when it
// cannot be resolved.
QString resolved(const QString& path) {
    // canonicalFilePath() is empty for a path that does not exist: a missing "/a/b/../c" then
    // comes back as "/a/c".
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// Workspaces hold project keys, not paths, so a path has to pass through here before it is
// compared with draft.projects or with a row's key.
std::string keyOf(const QString& path) { return ProjectGroup::key(path.toStdString()); }

// "/srv/shop" gives "shop". A path that ends in a slash, the root included, has no file name and
// is shown whole.
QString lastComponent(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

// Plain code-point order of the canonical composition: UTF-8 bytes sort as code points do.
QByteArray sortKey(const QString& text) { return text.normalized(QString::NormalizationForm_C).toUtf8(); }

// The list's empty state: a folder symbol, a title and a description, centred.
class NoProjects : public QWidget {
public:
    static inline const QString title = QStringLiteral("No projects yet");
    static inline const QString description = QStringLiteral("Add an existing folder or connect a Laravel app first.");

    explicit NoProjects(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("noProjects"));
        setFixedHeight(GroupEditor::emptyHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Title and description are painted rather than held in labels, so assistive tools can
        // learn of them only from here.
        setAccessibleName(title);
        setAccessibleDescription(description);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFont heading = Font::system(17, QFont::DemiBold);
        const QFont body = Font::body();
        const double symbolSide = 36;
        const double headingHeight = QFontMetricsF(heading).height();
        // Two lines are reserved for the description whether or not it wraps, so the block's
        // height does not depend on the text.
        const double bodyHeight = QFontMetricsF(body).height() * 2;
        const double total = symbolSide + 10 + headingHeight + 4 + bodyHeight;
        double y = (height() - total) / 2;
        drawSymbol(painter, QRectF((width() - symbolSide) / 2, y, symbolSide, symbolSide), QStringLiteral("folder"),
                   Color::muted.color());
        y += symbolSide + 10;
        painter.setFont(heading);
        painter.setPen(Color::titleInk.color());
        painter.drawText(QRectF(0, y, width(), headingHeight), Qt::AlignHCenter | Qt::AlignTop, title);
        y += headingHeight + 4;
        painter.setFont(body);
        painter.setPen(Color::muted.color());
        // 20 pixels stay free on each side, up to a width of 320: a view 300 wide gives the text
        // 260, one 400 wide gives it 320.
        const double textWidth = std::min<double>(width() - 40, 320);
        painter.drawText(QRectF((width() - textWidth) / 2, y, textWidth, bodyHeight),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, description);
    }
};

}  // namespace

// =======================================================================================
// ProjectPicker

ProjectPicker::ProjectPicker(Session& session, QWidget* parent) : QToolButton(parent), session_(session) {
    setObjectName(QStringLiteral("workspacePicker"));
    // The button has no action of its own: pressing it opens the menu at once.
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    setFixedWidth(fixedWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(Font::body());
    setToolTip(QStringLiteral("Switch project workspace"));

    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("workspaceMenu"));
    setMenu(menu_);
    // The menu is read again as it opens, whatever the last refresh saw.
    connect(menu_, &QMenu::aboutToShow, this, &ProjectPicker::rebuildMenu);
    // While the menu is open it holds the pointer, so the button hears of no leave: once
    // it closes, where the pointer is now decides (after the menu has gone, so that the
    // button is no longer drawn pressed either).
    connect(menu_, &QMenu::aboutToHide, this,
            [this] { QMetaObject::invokeMethod(this, &ProjectPicker::followPointer, Qt::QueuedConnection); });
    // The menu's icons are drawn in the ink of the moment, so a new appearance needs new icons;
    // the button's own face only needs a repaint.
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        rebuildMenu();
        update();
    });
    refresh_ = new Refresh(session_, this, [this] { refresh(); });
    // Fills in the title and the menu now, without waiting for the first change in the session.
    refresh();
}

// Being live is tested first: a session that is not live reads "Workspaces" even while a group is
// set.
QString ProjectPicker::title(const Session& session) {
    if (!session.isLive()) return QStringLiteral("Workspaces");
    if (const std::optional<ProjectGroup> group = session.group()) return qtext(group->name);
    return allProjects;
}

QSize ProjectPicker::sizeHint() const { return {fixedWidth, 28}; }

// What the folder symbol and the chevron leave free: 10 + 16 + 6 = 32 pixels go on the left and 6
// + 9 + 6 = 21 on the right, so the title gets the width less 53, and never less than 0.
QRectF ProjectPicker::textBox() const {
    const double left = pickerLead + pickerSymbol + pickerGap;
    const double right = width() - pickerTrail - pickerChevron - pickerGap;
    return {left, 0, std::max(0.0, right - left), double(height())};
}

// Cut in the middle, so that names which differ only at their end can still be told apart.
QString ProjectPicker::shownTitle() const {
    return QFontMetricsF(font()).elidedText(title_, Qt::ElideMiddle, textBox().width());
}

// Repaints only when the title has changed. title_ keeps the text as it is for painting, while the
// button's own text goes through PlainText::action, as the menu entries do.
void ProjectPicker::refresh() {
    const QString now = title(session_);
    if (now != title_) {
        title_ = now;
        setText(PlainText::action(now));
        setAccessibleName(now);
        update();
    }
    // An open menu is left alone: traffic would otherwise pull its items from under the
    // pointer. It is read again the next time it opens.
    if (!menu_->isVisible()) rebuildMenu();
}

// Starts from nothing each time: clear() deletes the old actions, and their connections go with
// them, so entries and handlers never pile up.
void ProjectPicker::rebuildMenu() {
    menu_->clear();
    const bool live = session_.isLive();
    const std::optional<ProjectGroup> active = session_.group();
    const std::optional<TraceCore::Uuid> activeID = session_.groupID();
    const QColor ink = Color::titleInk.color();
    // The symbol's name is kept as a property too, because the icon made from it does not reveal
    // it. An empty name means an entry without an icon.
    auto item = [&](const QString& text, const QString& symbolName) {
        QAction* action = menu_->addAction(PlainText::action(text));
        action->setProperty("symbol", symbolName);
        if (!symbolName.isEmpty()) action->setIcon(symbolIcon(symbolName, ink, menuSymbol));
        return action;
    };

    // The handlers capture the session and not the picker; the picker is only their context
    // object, so the connections end when it does.
    Session& session = session_;
    // A checkmark takes the place of the entry's usual symbol. While the session is not live,
    // neither this entry nor a workspace is checked.
    QAction* all = item(allProjects, !active && live ? QStringLiteral("checkmark") : QStringLiteral("tray.2"));
    connect(all, &QAction::triggered, this, [&session] { session.switchGroup(std::nullopt); });

    std::set<TraceCore::Uuid> listed;
    for (const ProjectGroup& group : session_.groups()) {
        // One row per identifier, whatever the stored list holds: the first one stands.
        if (!listed.insert(group.id).second) continue;
        const bool checked = live && activeID && *activeID == group.id;
        QAction* action = item(qtext(group.name), checked ? QStringLiteral("checkmark") : QStringLiteral("folder"));
        action->setProperty("workspace", qtext(group.id.string()));
        // Copied for the handler, because `group` refers into the session's list, which may have
        // changed by the time the entry is chosen.
        const TraceCore::Uuid id = group.id;
        connect(action, &QAction::triggered, this, [&session, id] { session.switchGroup(id); });
    }

    menu_->addSeparator();

    // The draft gets a fresh identifier, an empty name and no projects. It joins the session's
    // groups only when the editor saves it; until then saved() does not find the identifier and
    // the sheet offers to create.
    QAction* create = item(QStringLiteral("New workspace…"), QString());
    connect(create, &QAction::triggered, this, [&session] {
        try {
            session.setEditingGroup(ProjectGroup(TraceCore::Uuid::random(), std::string(), {}));
        } catch (const std::exception& failure) {
            // No random source, no identifier: say so rather than make one up.
            session.setError(QString::fromLocal8Bit(failure.what()));
        }
    });

    // Offered only while a workspace is active. If it has gone by the time the entry is chosen,
    // nothing opens.
    if (active) {
        QAction* edit = item(QStringLiteral("Edit ") + qtext(active->name) + QStringLiteral("…"), QString());
        connect(edit, &QAction::triggered, this, [&session] {
            // The workspace as it is when chosen.
            if (const std::optional<ProjectGroup> group = session.group()) session.setEditingGroup(*group);
        });
    }
}

void ProjectPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Pressed wins over hovered: the face is filled at 0.2 while the button is down, at 0.12 when
    // the pointer is merely over it.
    if (isDown() || hovering_) {
        QPainterPath face;
        face.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
        painter.fillPath(face, faint(Color::muted, isDown() ? 0.2 : 0.12));
    }
    const QColor ink = Color::bodyInk.color();
    const double mid = height() / 2.0;
    drawSymbol(painter, QRectF(pickerLead, mid - pickerSymbol / 2, pickerSymbol, pickerSymbol),
               QStringLiteral("folder"), ink);
    painter.setFont(font());
    painter.setPen(ink);
    painter.drawText(textBox(), Qt::AlignLeft | Qt::AlignVCenter, shownTitle());
    drawSymbol(painter,
               QRectF(width() - pickerTrail - pickerChevron, mid - pickerChevron / 2, pickerChevron, pickerChevron),
               QStringLiteral("chevron.down"), Color::muted.color(), QFont::DemiBold);
    if (hasFocus() && focusPolicy() != Qt::NoFocus && !isDown()) {
        QStyleOption option;
        option.initFrom(this);
        // This state is set only when the window's focus last moved by keyboard, so the ring does
        // not appear after a mouse click.
        if (option.state & QStyle::State_KeyboardFocusChange) {
            painter.setPen(QPen(Color::controlAccent.opacity(0.6), 1));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
        }
    }
}

// Works out the hover from the pointer's real position, for the time when no enter or leave event
// arrives. A hidden button counts as not hovered, and an unchanged answer causes no repaint.
void ProjectPicker::followPointer() {
    const bool over = isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
    if (over == hovering_) return;
    hovering_ = over;
    update();
}

// paintEvent() draws the hover itself, so the state is kept here and in leaveEvent(), each asking
// for a repaint.
void ProjectPicker::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QToolButton::enterEvent(event);
}

void ProjectPicker::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QToolButton::leaveEvent(event);
}

// =======================================================================================
// GroupEditor: derived values

std::vector<GroupEditor::Choice> GroupEditor::choices(const Session& session, const ProjectGroup& draft,
                                                      const QStringList& pending) {
    // One row per key, filled from the best source down: registered and pending folders, then
    // projects known from traces, then keys that only the draft holds. A later source fills gaps
    // but does not replace a folder's row.
    std::map<std::string, Choice, std::less<>> byKey;
    // Here the later path wins: a pending folder with the same key as a registered one takes over
    // the row's title and detail.
    auto folder = [&](const QString& path) {
        std::string key = keyOf(path);
        byKey.insert_or_assign(key, Choice{key, lastComponent(path), path});
    };
    for (const QString& path : session.projects()) folder(path);
    for (const QString& path : pending) folder(path);

    // Newest first, so the newest trace of a project names it.
    for (const TraceCore::Trace& trace : session.live().traces()) {
        // A project that already has a row is skipped, be it from a folder or from a trace seen
        // earlier in this loop.
        std::string key = trace.projectKey();
        if (byKey.contains(key)) continue;
        QString detail = QStringLiteral("Recent traffic · ") + qtext(TraceCore::Text::prefix(key, 12));
        byKey.emplace(key, Choice{key, qtext(trace.root().app), std::move(detail)});
    }
    // These keys have neither folder nor trace. Without a row they would stay in the workspace
    // unseen, and the user could not uncheck them.
    for (const std::string& key : draft.projects)
        if (!byKey.contains(key)) byKey.emplace(key, Choice{key, QStringLiteral("Unmapped project"), qtext(key)});

    // Holds both sort keys ready, so that they are made once per row and not again in each
    // comparison.
    struct Sorted {
        QByteArray title;
        QByteArray id;
        Choice choice;
    };
    std::vector<Sorted> sorted;
    sorted.reserve(byKey.size());
    // Capitals sort before small letters, as their bytes do: "Zoo" comes before "apple". The
    // choices are moved out of the map here, so byKey must not be read after this loop.
    for (auto& [key, choice] : byKey) sorted.push_back({sortKey(choice.title), sortKey(qtext(key)), std::move(choice)});
    std::stable_sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
        // Equal titles fall back on the key, which is unique, so the order is the same on every
        // call. refresh() depends on that when it compares the new list with the one on show.
        if (a.title != b.title) return a.title < b.title;
        return a.id < b.id;
    });
    std::vector<Choice> out;
    out.reserve(sorted.size());
    for (Sorted& entry : sorted) out.push_back(std::move(entry.choice));
    return out;
}

QString GroupEditor::trimmed(const QString& name) {
    // QChar::isSpace is exactly Unicode's White_Space: the separators, tabs, line and
    // paragraph ends, U+0085.
    return name.trimmed();
}

// The limit is counted by TraceCore::Text on the UTF-8 text, not in QString's 16-bit units. A name
// within the limit comes back untouched.
QString GroupEditor::limited(const QString& name) {
    const std::string utf8 = name.toStdString();
    if (TraceCore::Text::characters(utf8) <= nameLimit) return name;
    return qtext(TraceCore::Text::prefix(utf8, nameLimit));
}

// The draft's own identifier is skipped, so a saved workspace does not clash with itself. Case is
// ignored by the rules of the current locale: a draft named " Shop " clashes with another
// workspace stored as "shop".
bool GroupEditor::duplicate(const Session& session, const ProjectGroup& draft) {
    const QString name = trimmed(qtext(draft.name));
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (const ProjectGroup& other : session.groups()) {
        if (other.id == draft.id) continue;
        // The other name as stored: only the draft's is trimmed.
        if (collator.compare(name, qtext(other.name)) == 0) return true;
    }
    return false;
}

// Tells whether the session has a group with this identifier, not whether the draft's changes are
// stored. It decides between the sheet's "Edit" and "New" wording and whether deleting is offered.
bool GroupEditor::saved() const {
    const auto& groups = session_.groups();
    return std::any_of(groups.begin(), groups.end(),
                       [this](const ProjectGroup& group) { return group.id == draft_.id; });
}

// Needs a free name, something in it besides spaces, and at least one project. refresh() enables
// the button and the keys by it, and save() asks again.
bool GroupEditor::canSave() const {
    return !duplicate() && !trimmed(qtext(draft_.name)).isEmpty() && !draft_.projects.empty();
}

// =======================================================================================
// GroupEditor: the view

GroupEditor::GroupEditor(Session& session, ProjectGroup draft, QWidget* parent)
    : QWidget(parent), session_(session), dismiss_([&session] { session.setEditingGroup(std::nullopt); }),
      draft_(std::move(draft)), panels_(std::make_unique<FileDialogs>()) {
    setObjectName(QStringLiteral("groupEditor"));
    setFixedWidth(fixedWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(Font::body());

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(25, 25, 25, 25);
    stack->setSpacing(16);

    // 1. Title.
    title_ = PlainText::label(QString(), this);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFont(Font::system(22, QFont::Bold));
    stack->addWidget(title_);

    // 2. What a workspace is.
    subtitle_ = PlainText::label(QStringLiteral("Choose where requests start. Each trace keeps together the calls and "
                                                "jobs it causes in other applications."),
                                 this);
    subtitle_->setWordWrap(true);
    stack->addWidget(subtitle_);

    // 3. The name.
    // The name field's face: a rounded raised panel around a frameless line edit.
    nameBox_ = new RaisedPanel(9, this);
    auto* nameLayout = new QHBoxLayout(nameBox_);
    nameLayout->setContentsMargins(12, 12, 12, 12);
    name_ = new QLineEdit(nameBox_);
    name_->setObjectName(QStringLiteral("workspaceName"));
    name_->setFrame(false);
    name_->setPlaceholderText(QStringLiteral("Workspace name"));
    name_->setAccessibleName(QStringLiteral("Workspace name"));
    name_->setFont(Font::body());
    // Set before textChanged is connected below: otherwise setName() would run now, and its
    // refresh() would reach for widgets that do not exist yet.
    name_->setText(qtext(draft_.name));
    nameLayout->addWidget(name_);
    stack->addWidget(nameBox_);
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) { setName(text); });

    // 4. The one message.
    notice_ = PlainText::label(QStringLiteral("This name is already in use."), this);
    notice_->setObjectName(QStringLiteral("duplicateNotice"));
    stack->addWidget(notice_);

    // 5. Header of the list.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    projectsHeader_ = PlainText::label(QStringLiteral("Projects"), this);
    projectsHeader_->setFont(Font::headline());
    header->addWidget(projectsHeader_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    add_ = new SoftButton(QStringLiteral("Add folder…"), false, Color::controlAccent, this);
    add_->setSymbol(QStringLiteral("folder.badge.plus"));
    header->addWidget(add_, 0, Qt::AlignVCenter);
    connect(add_, &QAbstractButton::clicked, this, [this] { add(); });
    stack->addLayout(header);

    // 6. The projects, or the empty state.
    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("projectList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setFixedHeight(listHeight);
    list_->viewport()->setAutoFillBackground(false);
    rowsHolder_ = new QWidget(list_);
    rowsHolder_->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(rowsHolder_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(1);
    // The stretch stays last and takes up spare height, so a short list sits at the top;
    // rebuildRows() inserts its rows in front of it.
    rowsLayout_->addStretch(1);
    list_->setWidget(rowsHolder_);
    stack->addWidget(list_);
    // Takes the list's place when there is nothing to choose: refresh() shows exactly one of the
    // two.
    empty_ = new NoProjects(this);
    stack->addWidget(empty_);

    // 7. What adding a folder does.
    note_ = formCaption(QStringLiteral("Adding a folder maps source files, Git and Sail traces. Use Connect app to "
                                       "install the provider."),
                        this);
    stack->addWidget(note_);

    // 8.
    stack->addWidget(new Rule(this));

    // 9. The buttons.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    delete_ = new PlainButton(QStringLiteral("Delete workspace"), QString(), Color::failure, Font::body(), 0, this);
    delete_->setObjectName(QStringLiteral("deleteWorkspace"));
    connect(delete_, &QAbstractButton::clicked, this, [this] { askToDelete(); });
    buttons->addWidget(delete_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    cancel_ = new SoftButton(QStringLiteral("Cancel"), false, Color::controlAccent, this);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { cancel(); });
    buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
    save_ = new SoftButton(QString(), true, Color::controlAccent, this);
    save_->setObjectName(QStringLiteral("saveWorkspace"));
    connect(save_, &QAbstractButton::clicked, this, [this] { save(); });
    buttons->addWidget(save_, 0, Qt::AlignVCenter);
    stack->addLayout(buttons);

    // The cancel key and the default key, wherever the focus is in the sheet.
    escape_ = new QShortcut(
        QKeySequence(Qt::Key_Escape), this, this, [this] { cancel(); }, Qt::WidgetWithChildrenShortcut);
    // Return is the main keyboard's key, Enter the keypad's. refresh() switches both off while the
    // draft cannot be saved.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
        confirmKeys_.push_back(new QShortcut(
            QKeySequence(key), this, this, [this] { save(); }, Qt::WidgetWithChildrenShortcut));

    connect(&Appearance::shared(), &Appearance::changed, this, [this] { applyColours(); });
    applyColours();
    refresh_ = new Refresh(session_, this, [this] { refresh(); });
    // Comes last, since it touches nearly every widget made above.
    refresh();
}

GroupEditor::~GroupEditor() = default;

// An empty function restores the standard one, which clears the session's editing group. That one
// captures the session and not this view, so it does not depend on the view while it runs.
void GroupEditor::setDismiss(std::function<void()> dismiss) {
    Session& session = session_;
    dismiss_ =
        dismiss ? std::move(dismiss) : std::function<void()>([&session] { session.setEditingGroup(std::nullopt); });
}

// A null argument brings back the desktop's dialogs, so panels_ is always set and add() can use it
// without a check.
void GroupEditor::setPanels(std::unique_ptr<Panels> panels) {
    panels_ = panels ? std::move(panels) : std::make_unique<FileDialogs>();
}

// Wrapped labels grow taller as the width shrinks, so the layout is asked for its height at
// exactly the fixed width.
QSize GroupEditor::sizeHint() const {
    if (layout() && layout()->hasHeightForWidth()) return {fixedWidth, layout()->totalHeightForWidth(fixedWidth)};
    return {fixedWidth, QWidget::sizeHint().height()};
}

void GroupEditor::fitHeight() {
    // As tall as the content at the fixed width, no more and no less: the sheet around it
    // follows, and the notice coming or going moves what is below it.
    const int height = sizeHint().height();
    // Skipped when the height already fits, so that a refresh which changes nothing here does not
    // set off another layout pass.
    if (minimumHeight() != height || maximumHeight() != height) setFixedHeight(height);
}

void GroupEditor::applyColours() {
    setInk(this, QPalette::WindowText, Color::titleInk);
    for (QLabel* label : {title_, projectsHeader_}) setInk(label, QPalette::WindowText, Color::titleInk);
    setInk(subtitle_, QPalette::WindowText, Color::bodyInk);
    setInk(notice_, QPalette::WindowText, Color::honey);
    // The field needs three roles. Its base is transparent so that the raised panel around it
    // shows through as the field's face.
    QPalette field = name_->palette();
    field.setColor(QPalette::Base, Qt::transparent);
    field.setColor(QPalette::Text, Color::titleInk.color());
    field.setColor(QPalette::PlaceholderText, Color::muted.color());
    name_->setPalette(field);
    update();
}

void GroupEditor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::desk.color());
}

void GroupEditor::rebuildRows(const std::vector<Choice>& choices) {
    // Read before the rows go, because a shorter content can move the bar; it is put back once the
    // new rows are in.
    const int scrolled = list_->verticalScrollBar()->value();
    for (ChoiceButton* row : rows_) {
        // Not deleted at once: this may run inside a click of one of these rows.
        row->hide();
        rowsLayout_->removeWidget(row);
        row->deleteLater();
    }
    rows_.clear();
    int at = 0;
    for (const Choice& choice : choices) {
        auto* row = new ChoiceButton(ChoiceButton::Mark::check, choice.id, rowsHolder_);
        row->setLines(choice.title, choice.detail);
        // The handler keeps its own copy, as `choice` belongs to the caller's list and is gone
        // before a click arrives.
        const std::string key = choice.id;
        // clicked comes from the user only, not from setChecked(), so refresh() can set the marks
        // without changing the draft.
        connect(row, &QAbstractButton::clicked, this, [this, key](bool on) { setIncluded(key, on); });
        rowsLayout_->insertWidget(at++, row);
        rows_.push_back(row);
    }
    // Remembers what the rows now show; refresh() rebuilds only when a new list differs from this.
    listed_ = choices;
    list_->verticalScrollBar()->setValue(scrolled);
}

// Brings the whole sheet in line with the draft and the session. It runs after each edit here and
// whenever refresh_ calls it, so it must be harmless to repeat.
void GroupEditor::refresh() {
    const bool isSaved = saved();
    title_->setText(isSaved ? QStringLiteral("Edit workspace") : QStringLiteral("New workspace"));
    const QString name = qtext(draft_.name);
    // Left alone when equal, which is the case while the user types: setting the text again would
    // throw the cursor to the end.
    if (name_->text() != name) {
        const QSignalBlocker quiet(name_);
        name_->setText(name);
    }
    notice_->setVisible(duplicate());

    const std::vector<Choice> now = choices();
    // Rows are kept while the choices are the same, so checking a project or typing a name does
    // not replace the widgets under the pointer.
    if (now != listed_) rebuildRows(now);
    for (ChoiceButton* row : rows_) {
        const QSignalBlocker quiet(row);
        row->setChecked(draft_.projects.contains(row->key()));
    }
    list_->setVisible(!now.empty());
    empty_->setVisible(now.empty());

    delete_->setVisible(isSaved);
    save_->setLabel(isSaved ? QStringLiteral("Save changes") : QStringLiteral("Create workspace"));
    const bool allowed = canSave();
    save_->setEnabled(allowed);
    for (QShortcut* key : confirmKeys_) key->setEnabled(allowed);
    // Comes after every change of visibility above, since the notice, the list and the delete
    // button all count towards the height.
    fitHeight();
}

// =======================================================================================
// GroupEditor: actions

void GroupEditor::setName(const QString& name) {
    const QString cut = limited(name);
    if (cut != name_->text()) {
        // Typed or pasted past the limit: the field shows the cut text at once.
        const int cursor = std::min<int>(name_->cursorPosition(), int(cut.size()));
        const QSignalBlocker quiet(name_);
        name_->setText(cut);
        name_->setCursorPosition(cursor);
    }
    // Stored with its spaces; only save() trims. Trimming here would take away the space typed
    // between two words, because refresh() writes the draft's name back to the field.
    draft_.name = cut.toStdString();
    refresh();
}

// An unchecked pending folder keeps its row, since pending_ still lists it, and can be checked
// again. A key known only from the draft loses its row at once, so this click may replace the very
// row that sent it.
void GroupEditor::setIncluded(const std::string& key, bool included) {
    if (included) draft_.projects.insert(key);
    else draft_.projects.erase(key);
    refresh();
}

void GroupEditor::add() {
    if (closed_) return;
    // No value means that the panel gave no choice, and the draft stays as it was.
    const std::optional<QStringList> chosen = panels_->chooseFolders(QStringLiteral("Add"));
    if (!chosen) return;
    for (const QString& folder : *chosen) {
        if (folder.isEmpty()) continue;
        // Resolved before it is compared, so a folder picked once directly and once through a link
        // is listed only once.
        const QString path = resolved(folder);
        if (!pending_.contains(path)) pending_.append(path);
        // A folder just added starts checked.
        draft_.projects.insert(keyOf(path));
    }
    refresh();
}

void GroupEditor::save() {
    // Asked again here because the session may have changed since the button was last enabled, for
    // instance by another workspace taking the name.
    if (closed_ || !canSave()) return;
    // Folders added here are registered only when they are still part of the workspace.
    for (const QString& path : pending_)
        if (draft_.projects.contains(keyOf(path))) session_.registerFolder(path);
    draft_.name = trimmed(qtext(draft_.name)).toStdString();

    // Works on a copy and hands the whole list back. A known workspace is replaced where it stands
    // and so keeps its place; a new one goes to the end.
    std::vector<ProjectGroup> groups = session_.groups();
    auto same = std::find_if(groups.begin(), groups.end(), [this](const ProjectGroup& g) { return g.id == draft_.id; });
    if (same != groups.end()) *same = draft_;
    else groups.push_back(draft_);
    session_.setGroups(std::move(groups));
    // Comes after setGroups(), so that the identifier already belongs to a stored group when the
    // session switches to it.
    session_.switchGroup(draft_.id);
    close();
}

// Leaves the session's groups as they were. Folders added in the sheet are dropped too, since only
// save() registers them.
void GroupEditor::cancel() {
    if (closed_) return;
    close();
}

void GroupEditor::askToDelete() {
    // removing_ stays set while the question is open, so a second click cannot stack another
    // alert. A workspace that was never saved has nothing to delete.
    if (closed_ || removing_ || !saved()) return;
    removing_ = true;
    QMessageBox* box = Alerts::make(this, QStringLiteral("Delete workspace?"),
                                    QStringLiteral("Project files, mappings and trace history will be kept."));
    box->setObjectName(QStringLiteral("deleteAlert"));
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    QPushButton* keep = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    Alerts::shape(*box, remove);
    // Both Escape and Return answer "Cancel"; deleting takes a deliberate choice of the other
    // button.
    box->setEscapeButton(keep);
    box->setDefaultButton(keep);
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // Anything but the delete button, including closing the alert without a click, counts as a
        // refusal.
        const bool confirmed = box->clickedButton() == remove;
        box->deleteLater();
        confirmDelete(confirmed);
    });
    alert_ = box;
    // Returns at once; the answer arrives later through finished.
    box->open();
}

QMessageBox* GroupEditor::alert() const { return alert_.data(); }

// Takes the answer whether it comes from the alert or from a direct call, in which case the alert
// is still up and is taken down here. Without an open question it does nothing, so one question is
// answered at most once.
void GroupEditor::confirmDelete(bool remove) {
    if (!removing_) return;
    removing_ = false;
    if (QMessageBox* box = alert_.data()) {
        alert_.clear();
        // Disconnected before it is hidden, so that taking the alert down cannot bring a second
        // answer back here.
        box->disconnect(this);
        box->hide();
        box->deleteLater();
    }
    if (!remove || closed_) {
        refresh();
        return;
    }
    std::vector<ProjectGroup> groups = session_.groups();
    // Matched by identifier, so unsaved edits to the draft's name or projects make no difference
    // to what is removed.
    std::erase_if(groups, [this](const ProjectGroup& g) { return g.id == draft_.id; });
    session_.setGroups(std::move(groups));
    // The deleted group must not stay selected, so the session goes back to all projects before
    // the sheet closes.
    session_.switchGroup(std::nullopt);
    close();
}

void GroupEditor::close() {
    // Set first, so that whatever the steps below set off already finds the sheet closed.
    closed_ = true;
    if (QMessageBox* box = alert_.data()) {
        alert_.clear();
        removing_ = false;
        box->disconnect(this);
        box->hide();
        box->deleteLater();
    }
    // The dismiss may take this view down with its sheet; nothing of it is touched after.
    const std::function<void()> dismiss = dismiss_;
    // Called through the local copy: if the view is deleted during the call, dismiss_ goes with
    // it, but the function being run stays alive.
    dismiss();
}
