// A named mark attached to a data set: points, rectangles or one rectangle.
#pragma once

#include <QList>
#include <QPointF>
#include <QRect>
#include <QString>

class Overlay {
public:
    enum Kind { Points = 1, Rects = 2, Rect = 3 };

    // Allocates an empty payload of the kind; other kinds carry none.
    Overlay(int kind, QString name);
    Overlay(const Overlay& o);
    Overlay& operator=(const Overlay& o);
    ~Overlay();

    // Same kind and equal payloads (coordinates compared with a relative tolerance).
    bool operator==(const Overlay& o) const;
    bool operator!=(const Overlay& o) const { return !(*this == o); }

    // |a - b| <= 1e-12 when either is zero, else <= 1e-12 times the smaller magnitude.
    static bool nearlyEqual(double a, double b);

    int kind;
    void* payload;          // equals the one non-null pointer below
    QList<QPointF>* points; // kind 1
    QList<QRect>* rects;    // kind 2, corners inclusive
    QRect* rect;            // kind 3, corners inclusive
    QString name;

private:
    void allocPayload(const Overlay* from);
    void freePayload();
};
