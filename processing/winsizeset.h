// One-row editor of a window's two half widths.
#pragma once

#include <QFrame>

class Ui_WinSizeSet;

// The half-width text as a decimal int; anything else, or a value beyond int, reads as 0.
int halfWidthFromText(const QString& text);

class WinSizeSet : public QFrame {
    Q_OBJECT
public:
    explicit WinSizeSet(QWidget* parent = nullptr);
    ~WinSizeSet() override;

    int hw() const;
    int hh() const;

    Ui_WinSizeSet* ui; // the form, owned
};
