#pragma once

#include <QString>

// The system clipboard; tests put a recorder in its place.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void setText(const QString& text) = 0;
};

class SystemClipboard : public Clipboard {
public:
    void setText(const QString& text) override;
};
