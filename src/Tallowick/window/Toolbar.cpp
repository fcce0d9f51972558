/*
 * Builds the bar's widgets once, from left to right, and afterwards only changes their texts,
 * symbols and enabled states. Clicks go straight to the session or the sidebar flag and touch no
 * label themselves; refresh() reads the session again and brings the widgets into line. refresh()
 * calls applyColours() only when a menu button's symbol has changed, while a change of appearance
 * calls it directly, as its icons are drawn in a fixed ink. Enabled states are only as fresh as
 * the last refresh, so handlers that depend on a condition test it again.
 */
#include "window/Toolbar.hpp"

#include <QAction>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include "look/Appearance.hpp"
#include "look/Brand.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/HouseStyle.hpp"
#include "look/Shortcuts.hpp"
#include "look/SoftButton.hpp"
#include "look/Symbols.hpp"
#include "setup/Workspaces.hpp"
#include "shell/Refresh.hpp"
#include "window/Commands.hpp"

namespace {

constexpr double iconSide = 16;  // the toolbar's symbols, as the system font at 13 pt draws them

// A widget with some room on one side, for items that the toolbar packs tightly.
QWidget* padded(QWidget* item, int left, int right, QWidget* parent) {
    // The layout makes `item` a child of the box, so the box owns it from here on, although it was
    // created with the toolbar as its parent.
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(left, 0, right, 0);
    layout->setSpacing(0);
    layout->addWidget(item, 0, Qt::AlignVCenter);
    return box;
}

QToolButton* menuButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // A press opens the menu at once, so these buttons need no clicked handler; their work hangs
    // on the menu's actions.
    button->setPopupMode(QToolButton::InstantPopup);
    // Reached with the Tab key, while a mouse click leaves the focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    // Fixed at its ideal size: the title never truncates.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setFont(Font::body());
    // The borderless menu-button look: no menu arrow, no frame while the menu is open.
    button->setProperty(HouseStyle::borderlessMenu, true);
    return button;
}

}  // namespace

SymbolButton::SymbolButton(const QString& symbol, QWidget* parent) : PaintedButton(parent), symbol_(symbol) {
    setFixedSize(29, 30);
}

// Toolbar::refresh() calls this every time for the pause button, so an unchanged name must not
// cause a repaint.
void SymbolButton::setSymbol(const QString& name) {
    if (name == symbol_) return;
    symbol_ = name;
    update();
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.45);
    // Multiplies instead of replacing, so that dimming adds up: pressed alone gives 0.7, pressed
    // while disabled 0.45 × 0.7 = 0.315.
    if (isDown()) painter.setOpacity(painter.opacity() * 0.7);
    // Centres the symbol: in the 29 × 30 frame the box starts at (6.5, 7). iconSide is a double,
    // so the half pixel is not lost to integer division.
    const QRectF box((width() - iconSide) / 2, (height() - iconSide) / 2, iconSide, iconSide);
    drawSymbol(painter, box, symbol_, Color::bodyInk.color());
    paintFocusRing(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5);
}

Toolbar::Toolbar(Session& session, Sidebar sidebar, QWidget& window)
    : QToolBar(QStringLiteral("Toolbar"), &window), session_(session), sidebarFlag_(std::move(sidebar)) {
    setObjectName(QStringLiteral("toolbar"));
    setMovable(false);
    setFloatable(false);
    setFixedHeight(height);
    // Unlike NoContextMenu, this does not pass a right click on to the parent, so a main window's
    // own menu for hiding toolbars cannot come up over the bar.
    setContextMenuPolicy(Qt::PreventContextMenu);
    setContentsMargins(8, 0, 12, 0);

    // 1. Sidebar toggle.
    sidebar_ = new SymbolButton(QStringLiteral("sidebar.left"), this);
    sidebar_->setAccessibleName(QStringLiteral("Toggle sidebar"));
    sidebar_->setToolTip(QStringLiteral("Toggle sidebar"));
    connect(sidebar_, &QAbstractButton::clicked, this, &Toolbar::toggleSidebar);
    addWidget(sidebar_);
    // The action belongs to the window, not to the toolbar. The connection below names the toolbar
    // as its receiver, so it ends when the toolbar does.
    sidebarAction_ = new QAction(QStringLiteral("Toggle Sidebar"), &window);
    sidebarAction_->setShortcut(Shortcut::toggleSidebar());
    // Works wherever the focus is within the active window; a disabled action ignores its
    // shortcut, which is why refresh() sets the action's state along with the button's.
    sidebarAction_->setShortcutContext(Qt::WindowShortcut);
    window.addAction(sidebarAction_);
    connect(sidebarAction_, &QAction::triggered, this, &Toolbar::toggleSidebar);

    // 2. The product mark, 14 pt in from the toggle.
    brand_ = new Brand(this);
    addWidget(padded(brand_, 14, 10, this));

    // 3. The workspace picker.
    picker_ = new ProjectPicker(session_, this);
    addWidget(picker_);

    // 4. Everything after this goes to the trailing end.
    auto* space = new QWidget(this);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(space);

    // 5. Live or sample traces.
    mode_ = menuButton(this);
    mode_->setObjectName(QStringLiteral("mode"));
    mode_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    mode_->setToolTip(QStringLiteral("Switch between live and sample traces"));
    modeMenu_ = new QMenu(mode_);
    // The text stays empty until refresh() writes it, since it depends on the session's mode.
    modeAction_ = modeMenu_->addAction(QString());
    connect(modeAction_, &QAction::triggered, this, [this] { session_.toggleExamples(); });
    mode_->setMenu(modeMenu_);
    addWidget(padded(mode_, 0, 10, this));

    // 6. Pause and share.
    pause_ = new SymbolButton(QStringLiteral("pause.fill"), this);
    // The problem is tested again at the click: it may have come up after the refresh that last
    // enabled the button.
    connect(pause_, &QAbstractButton::clicked, this, [this] {
        if (!session_.problem()) session_.setPaused(!session_.paused());
    });
    addWidget(pause_);

    share_ = menuButton(this);
    share_->setObjectName(QStringLiteral("share"));
    share_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    share_->setToolTip(QStringLiteral("Import, share or copy a performance report"));
    share_->setAccessibleName(QStringLiteral("Share"));
    shareMenu_ = new QMenu(share_);
    QAction* open = shareMenu_->addAction(QStringLiteral("Open Trace…"));
    connect(open, &QAction::triggered, this, [this] { session_.openTrace(); });
    shareMenu_->addSeparator();
    exportAnonymous_ = shareMenu_->addAction(QStringLiteral("Export Anonymous Trace…"));
    copyReport_ = shareMenu_->addAction(QStringLiteral("Copy Performance Report"));
    exportRaw_ = shareMenu_->addAction(QStringLiteral("Export Raw JSON…"));
    // The three trace actions test traceShown() themselves, as the trace may have gone between the
    // opening of the menu and the choice.
    connect(exportAnonymous_, &QAction::triggered, this, [this] {
        if (traceShown(session_)) session_.save(Export::anonymised);
    });
    connect(copyReport_, &QAction::triggered, this, [this] {
        if (traceShown(session_)) session_.report();
    });
    connect(exportRaw_, &QAction::triggered, this, [this] {
        if (traceShown(session_)) session_.save(Export::raw);
    });
    // The enabled states are checked again as the menu opens, whatever the last refresh saw.
    connect(shareMenu_, &QMenu::aboutToShow, this, &Toolbar::refresh);
    share_->setMenu(shareMenu_);
    addWidget(padded(share_, 2, 12, this));

    // 7. Connect.
    connect_ = new SoftButton(QStringLiteral("Connect app"), true, Color::controlAccent, this);
    connect_->setSymbol(QStringLiteral("plus"));
    connect_->setToolTip(
        Shortcut::help(QStringLiteral("Connect or disconnect a Laravel app"), command(CommandId::connect).shortcut));
    connect(connect_, &QAbstractButton::clicked, this, [this] { session_.setSetup(true); });
    addWidget(connect_);

    // The icons hold the ink they were drawn with, so a new appearance needs new icons even though
    // no symbol name has changed.
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { applyColours(); });
    refresh_ = new Refresh(session_, this, [this] { refresh(); });
    // Must come after every widget and action above exists, as refresh() uses them without null
    // checks.
    refresh();
}

void Toolbar::toggleSidebar() {
    // The method is public and can be called without the button or the action, so their disabled
    // state alone would not stop it.
    if (session_.traces().empty()) return;
    if (session_.page() == Page::traces) {
        sidebarFlag_.set(!sidebarFlag_.get());
    } else {
        session_.setPage(Page::traces);
        // Set, not flipped: the list may already be wanted from an earlier visit, and flipping
        // would then hide it on arrival.
        sidebarFlag_.set(true);
    }
}

// Compares the whole title exactly, including the "…" character, and returns null when nothing
// matches. Renaming a menu item therefore breaks its lookup here.
QAction* Toolbar::shareAction(const QString& title) const {
    for (QAction* action : shareMenu_->actions())
        if (action->text() == title) return action;
    return nullptr;
}

void Toolbar::refresh() {
    const bool hasTraces = !session_.traces().empty();
    sidebar_->setEnabled(hasTraces);
    sidebarAction_->setEnabled(hasTraces);

    mode_->setText(session_.mode());
    // The button shows the mode that is on, while the menu item below offers the other one: in
    // sample mode with 12 scoped traces it reads "Show live traces (12)".
    const QString modeSymbol = session_.isLive() ? QStringLiteral("waveform.path.ecg") : QStringLiteral("doc.on.doc");
    modeAction_->setText(session_.isLive()
                             ? QStringLiteral("Explore sample traces")
                             : QStringLiteral("Show live traces (%1)").arg(qulonglong(session_.scoped().size())));

    // Text and symbol name what a click will do, not the present state: a paused session shows
    // "Resume capture" and the play symbol.
    const QString pauseText = session_.paused() ? QStringLiteral("Resume capture") : QStringLiteral("Pause capture");
    pause_->setAccessibleName(pauseText);
    pause_->setToolTip(pauseText);
    pause_->setEnabled(!session_.problem());
    pause_->setSymbol(session_.paused() ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));

    const QString shareSymbol = session_.copied() ? QStringLiteral("checkmark") : QStringLiteral("square.and.arrow.up");
    const bool shown = traceShown(session_);
    exportAnonymous_->setEnabled(shown);
    copyReport_->setEnabled(shown);
    exportRaw_->setEnabled(shown);

    // New icons only for new symbols: the toolbar would repaint on every refresh.
    if (modeSymbol != modeSymbol_ || shareSymbol != shareSymbol_) {
        // Both names start empty, so the first refresh gets here and gives the buttons their first
        // icons. They must be stored before the call, because applyColours() draws from them.
        modeSymbol_ = modeSymbol;
        shareSymbol_ = shareSymbol;
        applyColours();
    }
}

void Toolbar::applyColours() {
    const QColor ink = Color::bodyInk.color();
    // The palette starts from the mode button's and is given to both menu buttons, so anything set
    // on the share button's palette alone is overwritten here.
    QPalette palette = mode_->palette();
    palette.setColor(QPalette::ButtonText, ink);
    palette.setColor(QPalette::WindowText, ink);
    mode_->setPalette(palette);
    share_->setPalette(palette);
    mode_->setIcon(symbolIcon(modeSymbol_, ink, iconSide));
    mode_->setIconSize(QSize(int(iconSide), int(iconSide)));
    share_->setIcon(symbolIcon(shareSymbol_, ink, iconSide));
    share_->setIconSize(QSize(int(iconSide), int(iconSide)));
    // Repaints the bar itself too, since paintEvent() takes its colours afresh each time.
    update();
}

// Replaces QToolBar's painting entirely: the base class is not called, so the style draws no
// background or frame of its own.
void Toolbar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::rail.color());
    // Painted second, to lie on top of the background. `height` is the class constant 52, which
    // hides QWidget::height(), so the line fills the last pixel row, from y = 51 to 52.
    painter.fillRect(QRectF(0, height - 1, width(), 1), Color::rule.color());
}
