#pragma once
// The desktop's clipboard, supplied by the window (it needs the GUI); tests use a fake.
#include <QString>

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces whatever the clipboard holds with plain text.
    virtual void setText(const QString& text) = 0;
};
