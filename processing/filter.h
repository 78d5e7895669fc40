// Base of the filters of the filter panel: the three signals by which a filter reports.
#pragma once

#include <QObject>

class TDDataWL;

class Filter : public QObject {
    Q_OBJECT
public:
    explicit Filter(QObject* parent = nullptr);

signals:
    void newFilteredData(TDDataWL* data);
    void filteringLine(int iy);
    void filterProcTime(qlonglong time);
};
