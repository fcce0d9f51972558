#pragma once
// A choice on a raised rounded face: a mark and two lines, the title over a quieter
// detail that is cut in the middle to fit. The connect sheet's folder button (a folder
// before the lines, a chevron after them) and the workspace editor's projects (the
// desktop's check box beside the first line) are the two kinds.
#include <QFont>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <string>

#include "look/PaintedButton.hpp"

class ChoiceButton : public PaintedButton {
    Q_OBJECT
public:
    enum class Mark : std::uint8_t {
        folder,  // opens a folder chooser: the lines centred between a folder and a chevron, an accent border
        check,   // a checkable project: the lines from the top, the check box beside the first
    };

    // `key` says what the choice stands for (a project key); it is the owner's to read.
    ChoiceButton(Mark mark, std::string key = {}, QWidget* parent = nullptr);

    const std::string& key() const noexcept { return key_; }
    // The lines; the title is also the accessible name and the detail its description (for a
    // check, its help text too).
    void setLines(const QString& title, const QString& detail);
    QString title() const { return title_; }
    QString detail() const { return detail_; }
    // The detail as the current width shows it.
    QString shownDetail() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Parts {
        QRectF mark;  // the folder or the check box
        QRectF title;
        QRectF detail;
        QRectF chevron;  // folder only
    };
    Parts parts() const;
    QFont titleFont() const;
    double textHeight() const;

    Mark mark_;
    std::string key_;
    QString title_;
    QString detail_;
};
