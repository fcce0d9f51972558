#pragma once
// The pickers (QComboBox): the height and corners of the text fields beside them, and a
// pop-up list drawn as the menus are, on the raised surface inside a visible edge, so it
// stands apart from the window under it in both schemes.
#include <QListView>
#include <QString>

class QComboBox;

// The pop-up list of a picker, in the menus' colours of the current scheme.
class PickerList : public QListView {
    Q_OBJECT
public:
    explicit PickerList(QWidget* parent = nullptr);

private:
    void recolour();
};

namespace Picker {

// The height of the fields pickers stand beside (the request list's search row and the
// pages' filter fields), and their corners.
inline constexpr int height = 34;
inline constexpr double radius = 8;

// Gives `picker` its pop-up list, and both of them `name` for assistive technology.
void shape(QComboBox& picker, const QString& name);

}  // namespace Picker
