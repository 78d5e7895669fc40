// A small analysis on disk: a 23 × 17 stack of known mixtures of three references as a float32
// TIFF with its energy list, and the references as files.
#pragma once

#include <QDir>
#include <QString>

#include <utility>
#include <vector>

struct AnalysisFixture {
    QString stack;                                 // "Cu stack.tif", its energies beside it
    std::vector<std::pair<QString, QString>> refs; // name, file
    bool make(const QDir& dir, QString& error);
};
