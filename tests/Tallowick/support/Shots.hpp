#pragma once
// The screenshots view tests leave under the build folder for people to look at.
#include <QDir>
#include <QLatin1Char>
#include <QString>
#include <QWidget>

#ifdef TALLOWICK_SHOTS
namespace Shots {

// The folder, made when first asked for.
inline QString shots() {
    const QString folder = QStringLiteral(TALLOWICK_SHOTS);
    QDir().mkpath(folder);
    return folder;
}

inline void shoot(QWidget& widget, const QString& name) {
    widget.grab().save(shots() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace Shots
#endif
