#pragma once
#include <QWidget>

// A face in Color::raised with corners of `radius` points, behind what it holds.
class RaisedPanel : public QWidget {
    Q_OBJECT
public:
    explicit RaisedPanel(double radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
};
