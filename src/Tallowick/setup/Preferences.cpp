#include "setup/Preferences.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "look/Alerts.hpp"
#include "look/Color.hpp"
#include "look/FileDialogs.hpp"
#include "look/Font.hpp"
#include "look/HouseStyle.hpp"
#include "look/Picker.hpp"
#include "look/PlainText.hpp"
#include "setup/Form.hpp"
#include "setup/UpdatePane.hpp"
#include "shell/Refresh.hpp"

namespace {

const QString disableGitKey = QStringLiteral("disableGit");
const QString editorKey = QStringLiteral("editor");
const QString menuBarKey = QStringLiteral("menuBar");
const QString defaultEditor = QStringLiteral("cursor");

const QString budgetPrefix = QStringLiteral("Default request budget    ");
const QString budgetSuffix = QStringLiteral(" ms");

int clampedInt(std::int64_t value) {
    return int(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A row of a label on the leading side and a control on the trailing side.
QHBoxLayout* labelled(const QString& text, QWidget* control, QWidget* owner) {
    auto* row = new QHBoxLayout;
    row->addWidget(PlainText::label(text, owner), 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

QHBoxLayout* alone(QWidget* control) {
    auto* row = new QHBoxLayout;
    row->addWidget(control);
    return row;
}

}  // namespace

// ---- budget stepper -------------------------------------------------------------------

BudgetStepper::BudgetStepper(Session& session, QWidget* parent) : QSpinBox(parent), session_(session) {
    setPrefix(budgetPrefix);
    setSuffix(budgetSuffix);
    setSingleStep(step);
    setKeyboardTracking(false);
    setAccelerated(false);
    setFrame(false);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // Only the arrows (and the arrow keys) change the value; the text is the label.
    lineEdit()->setReadOnly(true);
    // It reads as the row's label, on the row's own face.
    QPalette face = palette();
    face.setColor(QPalette::Base, Qt::transparent);
    setPalette(face);
    lineEdit()->setPalette(face);
    lineEdit()->setTextMargins(-2, 0, 0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tall enough that its two buttons are targets, not slivers.
    setMinimumHeight(28);
    follow();
}

QString BudgetStepper::label(std::int64_t milliseconds) {
    return budgetPrefix + QString::number(milliseconds) + budgetSuffix;
}

void BudgetStepper::follow() {
    // A stored budget outside the steps' range is shown as it is; the steps lead back in.
    const int budget = clampedInt(session_.budget());
    const QSignalBlocker quiet(this);
    setRange(std::min(budget, lowest), std::max(budget, highest));
    setValue(budget);
    setAccessibleName(label(session_.budget()));
}

std::int64_t BudgetStepper::target(int steps) const {
    return std::clamp<std::int64_t>(session_.budget() + std::int64_t(steps) * step, lowest, highest);
}

QAbstractSpinBox::StepEnabled BudgetStepper::stepEnabled() const {
    StepEnabled enabled = StepNone;
    if (target(1) > session_.budget()) enabled |= StepUpEnabled;
    if (target(-1) < session_.budget()) enabled |= StepDownEnabled;
    return enabled;
}

void BudgetStepper::stepBy(int steps) {
    const std::int64_t next = target(steps);
    if (steps == 0 || (steps > 0 && next <= session_.budget()) || (steps < 0 && next >= session_.budget())) return;
    session_.setBudget(next);
    follow();
}

QString BudgetStepper::textFromValue(int value) const { return QString::number(value); }

// The text is never edited, so reading it back only ever finds the value shown.
int BudgetStepper::valueFromText(const QString&) const { return value(); }

QValidator::State BudgetStepper::validate(QString&, int&) const { return QValidator::Acceptable; }

// ---- choices --------------------------------------------------------------------------

QString Preferences::retentionLabel(std::int64_t days) {
    if (days == 0) return QStringLiteral("Memory only");
    return QString::number(days) + (days == 1 ? QStringLiteral(" day") : QStringLiteral(" days"));
}

const std::vector<Preferences::Choice>& Preferences::retentionChoices() {
    static const std::vector<Choice> choices = [] {
        std::vector<Choice> out;
        for (std::int64_t days : {0, 1, 7, 14, 30, 90}) out.push_back({days, retentionLabel(days)});
        return out;
    }();
    return choices;
}

QString Preferences::retentionMessage(std::int64_t pending) {
    if (pending == 0) return QStringLiteral("This clears saved history and keeps current traces in memory.");
    // "days" also for one day.
    return QStringLiteral("Traces older than ") + QString::number(pending) +
           QStringLiteral(" days will be deleted from disk.");
}

const std::vector<Preferences::Editor>& Preferences::editors() {
    static const std::vector<Editor> choices{{QStringLiteral("cursor"), QStringLiteral("Cursor")},
                                             {QStringLiteral("vscode"), QStringLiteral("Visual Studio Code")},
                                             {QStringLiteral("phpstorm"), QStringLiteral("PhpStorm")}};
    return choices;
}

// ---- the window's content -------------------------------------------------------------

Preferences::Preferences(Session& session, Updates& updates, QWidget* parent)
    : QWidget(parent), session_(session), panels_(std::make_unique<FileDialogs>()) {
    setObjectName(QStringLiteral("preferences"));
    setWindowTitle(QStringLiteral("Settings"));
    // Its window may be shorter on a small screen; the form scrolls then.
    setMinimumWidth(fixedWidth);
    resize(fixedWidth, fixedHeight);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // The form is taller than the window: its bar says so before anyone scrolls.
    scroll_->setProperty(HouseStyle::steadyBars, true);
    outer->addWidget(scroll_);

    auto* content = new QWidget(scroll_);
    content->setAutoFillBackground(false);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(20, 20, 20, 20);
    sections->setSpacing(20);
    sections->addWidget(captureSection());
    sections->addWidget(foldersSection());
    sections->addWidget(updatesSection(updates));
    sections->addStretch(1);
    scroll_->setWidget(content);

    refresh_ = new Refresh(session_, this, [this] { refresh(); });
    refresh();
}

Preferences::~Preferences() = default;

void Preferences::setPanels(std::unique_ptr<Panels> panels) {
    panels_ = panels ? std::move(panels) : std::make_unique<FileDialogs>();
    updatePane_->setPanels(panels_.get());
}

QWidget* Preferences::captureSection() {
    auto* section = new FormSection(QStringLiteral("Capture"), this);
    FormGroup* group = section->group();

    retention_ = new QComboBox(group);
    Picker::shape(*retention_, QStringLiteral("Keep up to 500 traces"));
    for (const Choice& choice : retentionChoices()) retention_->addItem(choice.label, qlonglong(choice.days));
    group->addRow(labelled(QStringLiteral("Keep up to 500 traces"), retention_, group));
    // Only the user's choices go through the rule; showing the session's value does not.
    connect(retention_, &QComboBox::activated, this,
            [this](int index) { pick(retention_->itemData(index).toLongLong()); });

    budget_ = new BudgetStepper(session_, group);
    group->addRow(alone(budget_));

    notify_ = new QCheckBox(QStringLiteral("Notify me about slow requests"), group);
    group->addRow(alone(notify_));
    connect(notify_, &QCheckBox::clicked, this, [this](bool on) {
        // The session decides, possibly after asking the desktop; until then the box shows
        // what the session holds.
        session_.setNotifications(on);
        const QSignalBlocker quiet(notify_);
        notify_->setChecked(session_.notification());
    });

    git_ = new QCheckBox(QStringLiteral("Record local Git branch and commit"), group);
    group->addRow(alone(git_));
    connect(git_, &QCheckBox::clicked, this, [this](bool record) {
        session_.defaults().setBoolean(disableGitKey, !record);
        refresh();
    });

    menuBar_ = new QCheckBox(QStringLiteral("Show recent requests in the tray"), group);
    group->addRow(alone(menuBar_));
    connect(menuBar_, &QCheckBox::clicked, this, [this](bool shown) {
        session_.defaults().setBoolean(menuBarKey, shown);
        refresh();
        emit menuBarChanged(shown);
    });

    editor_ = new QComboBox(group);
    Picker::shape(*editor_, QStringLiteral("Open source in"));
    for (const Editor& choice : editors()) editor_->addItem(choice.label, choice.value);
    group->addRow(labelled(QStringLiteral("Open source in"), editor_, group));
    connect(editor_, &QComboBox::activated, this, [this](int index) {
        session_.defaults().setString(editorKey, editor_->itemData(index).toString());
        refresh();
    });
    return section;
}

QWidget* Preferences::foldersSection() {
    auto* section = new FormSection(QStringLiteral("Project folders"), this);
    folders_ = section->group();
    folders_->addRow(alone(formCaption(QStringLiteral("Map a local source folder or a shared Docker or Sail project. "
                                                      "This also watches storage/framework/tallowick for incoming "
                                                      "traces."),
                                       folders_)));
    addFolder_ = new QPushButton(QStringLiteral("Add Project Folder…"), folders_);
    addFolder_->setAutoDefault(false);
    auto* row = alone(addFolder_);
    row->addStretch(1);
    folders_->addRow(row);
    connect(addFolder_, &QPushButton::clicked, this, &Preferences::addFolder);
    return section;
}

QWidget* Preferences::updatesSection(Updates& updates) {
    auto* section = new FormSection(QStringLiteral("Updates"), this);
    updatePane_ = new UpdateSettings(updates, session_.defaults(), section->group());
    updatePane_->setPanels(panels_.get());
    section->group()->addRow(alone(updatePane_));
    return section;
}

void Preferences::rebuildFolders() {
    const QStringList& projects = session_.projects();
    if (projects == listed_) return;
    for (QWidget* row : folderRows_) {
        // Not deleted at once: this may run inside a click of one of these rows.
        row->hide();
        row->deleteLater();
    }
    folderRows_.clear();
    listed_ = projects;

    int at = 1;  // after the caption
    for (const QString& path : projects) {
        auto* row = new QWidget(folders_);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 8, 12, 8);
        auto* text = new MiddleElided(path, row);
        text->setFont(Font::body());
        layout->addWidget(text, 1, Qt::AlignVCenter);
        auto* button = new QPushButton(QStringLiteral("Forget"), row);
        button->setAutoDefault(false);
        button->setObjectName(QStringLiteral("forget"));
        button->setAccessibleDescription(path);
        layout->addWidget(button, 0, Qt::AlignVCenter);
        connect(button, &QPushButton::clicked, this, [this, path] { forget(path); });
        folders_->insertRow(at++, row);
        folderRows_.push_back(row);
    }
}

QPushButton* Preferences::forgetButton(int row) const {
    if (row < 0 || std::size_t(row) >= folderRows_.size()) return nullptr;
    return folderRows_[std::size_t(row)]->findChild<QPushButton*>(QStringLiteral("forget"));
}

void Preferences::addFolder() {
    const Panels::Answer answer = panels_->chooseFolder(QStringLiteral("Add Project Folder"));
    if (!answer.confirmed || !answer.path || answer.path->isEmpty()) return;
    // Registered even when it is no Laravel project: it then simply yields no trace files.
    session_.registerFolder(*answer.path);
}

void Preferences::forget(const QString& path) {
    // Every equal entry goes; project files and workspaces are left as they are.
    QStringList folders = session_.projects();
    folders.removeAll(path);
    session_.setProjects(std::move(folders));
}

// ---- retention ------------------------------------------------------------------------

void Preferences::pick(std::int64_t days) {
    if (days < session_.days() && confirm_ && alert_) {
        // One question at a time: an open one asks about the newer choice instead.
        pending_ = days;
        alert_->setText(retentionMessage(days));
    } else if (days < session_.days()) {
        pending_ = days;
        confirm_ = true;
        QMessageBox* box = Alerts::make(this, QStringLiteral("Remove older saved traces?"), retentionMessage(days));
        box->setObjectName(QStringLiteral("retentionAlert"));
        QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        QPushButton* change = box->addButton(QStringLiteral("Change Retention"), QMessageBox::DestructiveRole);
        Alerts::shape(*box, change);
        box->setEscapeButton(cancel);
        box->setDefaultButton(cancel);
        connect(box, &QMessageBox::finished, this, [this, box, change] {
            confirmRetention(box->clickedButton() == change);
            box->deleteLater();
        });
        alert_ = box;
        box->open();
    } else {
        session_.setDays(days);
    }
    // While the question is open the picker keeps showing the retention in force.
    refresh();
}

QMessageBox* Preferences::alert() const { return alert_.data(); }

void Preferences::confirmRetention(bool change) {
    if (!confirm_) return;
    confirm_ = false;
    alert_.clear();
    if (change) session_.setDays(pending_);
    refresh();
}

// ---- showing --------------------------------------------------------------------------

void Preferences::refresh() {
    {
        const QSignalBlocker quiet(retention_);
        retention_->setCurrentIndex(retention_->findData(qlonglong(session_.days())));
    }
    budget_->follow();
    {
        const QSignalBlocker quiet(notify_);
        notify_->setChecked(session_.notification());
    }
    const Defaults& store = session_.defaults();
    {
        const QSignalBlocker quiet(git_);
        git_->setChecked(!store.boolean(disableGitKey));
    }
    {
        const QSignalBlocker quiet(menuBar_);
        menuBar_->setChecked(store.contains(menuBarKey) ? store.boolean(menuBarKey) : true);
    }
    {
        const QSignalBlocker quiet(editor_);
        editor_->setCurrentIndex(editor_->findData(store.string(editorKey).value_or(defaultEditor)));
    }
    rebuildFolders();
    updatePane_->refresh();
}

void Preferences::showEvent(QShowEvent* event) {
    // The stored settings may have been written elsewhere while the window was closed.
    refresh();
    QWidget::showEvent(event);
}

void Preferences::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::rail.color());
}
