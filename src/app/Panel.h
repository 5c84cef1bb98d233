// TPanel: a plain panel with an outer and an inner bevel, each none, raised or lowered.
// Usable from Qt Designer layouts as a promoted QFrame.
#pragma once

#include <QFrame>

class TPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(Bevel BevelInner READ BevelInner WRITE setBevelInner)
    Q_PROPERTY(Bevel BevelOuter READ BevelOuter WRITE setBevelOuter)

public:
    enum Bevel { bvNone, bvLowered, bvRaised };
    Q_ENUM(Bevel)

    explicit TPanel(QWidget* parent = nullptr);

    Bevel BevelInner() const { return FBevelInner; }
    void setBevelInner(Bevel bevel);
    Bevel BevelOuter() const { return FBevelOuter; }
    void setBevelOuter(Bevel bevel);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Bevel FBevelInner = bvNone;
    Bevel FBevelOuter = bvRaised;
};
