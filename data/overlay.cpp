/*
 * Owns one heap payload whose type follows kind, reachable both through a typed pointer and
 * through the untyped payload. Construction, copying and assignment all go through allocPayload,
 * and release goes through freePayload, so copies are deep and never share a payload. The name
 * travels with a copy but plays no part in comparison.
 */
#include "data/overlay.h"
#include <algorithm>
#include <cmath>
#include <utility>

Overlay::Overlay(int k, QString n)
    : kind(k), payload(nullptr), points(nullptr), rects(nullptr), rect(nullptr),
      name(std::move(n)) {
    allocPayload(nullptr);
}

Overlay::Overlay(const Overlay& o)
    : kind(o.kind), payload(nullptr), points(nullptr), rects(nullptr), rect(nullptr), name(o.name) {
    allocPayload(&o);
}

Overlay& Overlay::operator=(const Overlay& o) {
    if (this != &o) {
        // allocPayload overwrites the pointers without releasing them, so the old payload has to
        // go first. The self-assignment test above keeps the source from being freed here.
        freePayload();
        kind = o.kind;
        name = o.name;
        allocPayload(&o);
    }
    return *this;
}

Overlay::~Overlay() {
    freePayload();
}

void Overlay::allocPayload(const Overlay* from) {
    switch (kind) {
    case Points:
        points = from && from->points ? new QList<QPointF>(*from->points) : new QList<QPointF>;
        payload = points;
        break;
    case Rects:
        rects = from && from->rects ? new QList<QRect>(*from->rects) : new QList<QRect>;
        payload = rects;
        break;
    case Rect:
        rect = from && from->rect ? new QRect(*from->rect) : new QRect(0, 0, 0, 0);
        payload = rect;
        break;
    default:
        break;
    }
}

void Overlay::freePayload() {
    // At most one of the three is set, and deleting a null pointer does nothing, so kind need not
    // be consulted.
    delete points;
    delete rects;
    delete rect;
    points = nullptr;
    rects = nullptr;
    rect = nullptr;
    payload = nullptr;
}

bool Overlay::nearlyEqual(double a, double b) {
    const double d = std::abs(a - b);
    // A relative tolerance would shrink to nothing beside a zero, hence the absolute one.
    // Otherwise it scales: near 1000 a difference of 5e-10 passes, as the limit is 1e-9.
    if (a == 0 || b == 0) return d <= 1e-12;
    return d <= 1e-12 * std::min(std::abs(a), std::abs(b));
}

bool Overlay::operator==(const Overlay& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
    case Points: {
        if (points->size() != o.points->size()) return false;
        for (qsizetype i = 0; i < points->size(); ++i) {
            const QPointF& p = points->at(i);
            const QPointF& q = o.points->at(i);
            if (!nearlyEqual(p.x(), q.x()) || !nearlyEqual(p.y(), q.y())) return false;
        }
        return true;
    }
    case Rects:
        return *rects == *o.rects;
    case Rect:
        return *rect == *o.rect;
    default:
        return true;
    }
}
