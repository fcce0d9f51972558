#include "look/Picker.hpp"

#include <QComboBox>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include "look/Appearance.hpp"
#include "look/HouseStyle.hpp"

namespace {

// An entry as a menu draws one: a line of text with room around it, the entry under the
// pointer or the keys on a rounded highlight.
class Entry : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int lead = 10;
    static constexpr int rowHeight = 26;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize natural = QStyledItemDelegate::sizeHint(option, index);
        return {natural.width() + 2 * lead, std::max(natural.height(), rowHeight)};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const bool marked = item.state & (QStyle::State_Selected | QStyle::State_MouseOver);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (marked) {
            QPainterPath face;
            face.addRoundedRect(QRectF(item.rect).adjusted(3, 1, -3, -1), 4, 4);
            painter->fillPath(face, item.palette.color(QPalette::Active, QPalette::Highlight));
        }
        painter->setFont(item.font);
        painter->setPen(item.palette.color(marked ? QPalette::HighlightedText : QPalette::Text));
        if (!(item.state & QStyle::State_Enabled)) painter->setOpacity(0.45);
        painter->drawText(item.rect.adjusted(lead, 0, -lead, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          item.text);
        painter->restore();
    }
};

}  // namespace

PickerList::PickerList(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("pickerList"));
    setItemDelegate(new Entry(this));
    recolour();
    connect(&Appearance::shared(), &Appearance::changed, this, &PickerList::recolour);
}

void PickerList::recolour() {
    // Set after the scheme's palette reached the list, so the surface follows the scheme.
    QPalette palette = this->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, HouseStyle::menuBackground());
        palette.setColor(group, QPalette::Window, HouseStyle::menuBackground());
    }
    setPalette(palette);
}

namespace Picker {

void shape(QComboBox& picker, const QString& name) {
    picker.setAccessibleName(name);
    auto* list = new PickerList(&picker);
    list->setAccessibleName(name);
    picker.setView(list);
    // The combo box gives its view a delegate of its own; the list keeps its entries.
    picker.setItemDelegate(list->itemDelegate());
}

}  // namespace Picker
