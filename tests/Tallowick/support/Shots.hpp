#pragma once
// The screenshots view tests leave under the build folder for people to look at.
#include <gtest/gtest.h>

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

// A screenshot that cannot be written fails the test: nobody would notice it missing.
inline void shoot(QWidget& widget, const QString& name) {
    const QString file = shots() + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(widget.grab().save(file)) << file.toStdString();
}

}  // namespace Shots
#endif
