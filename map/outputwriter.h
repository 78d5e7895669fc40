// Every file of tavrix-map and tavrix-mapjoin goes through one writer, so that an interrupted or
// failed run never leaves a mix of old and new files nor a partial file under its final name.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>
#include <set>

class OutputWriter {
public:
    enum class Kind {
        // a whole run: every file goes into a new folder beside OUTDIR, which is exchanged
        // with OUTDIR in one step at commit; the old content is removed after
        Folder,
        // a band (or a join): each file is written under a temporary name in OUTDIR and
        // renamed into place when complete, leaving the other files of OUTDIR alone
        InPlace,
    };

    OutputWriter() = default;
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;
    ~OutputWriter(); // not committed: its temporaries are removed

    // Removes the temporaries of runs whose process is gone, then makes the new folder (Folder)
    // or OUTDIR itself when missing (InPlace). A folder to be replaced may not hold a folder
    // nor one of `inputs` (files the run reads, which its replacement would remove).
    bool begin(const QString& outDir, Kind kind, QString& error, const QStringList& inputs = {});

    // Where to write NAME (a plain file name): a temporary path until place(NAME).
    QString path(const QString& name) const;
    // The file written at path(NAME) is complete: flushed to disk and, in place, renamed.
    bool place(const QString& name, QString& error);
    // The file at path(NAME) flushed to disk ahead of place(NAME), which then does not flush it
    // again; any thread may call it, for several files at once.
    bool flush(const QString& name, QString& error) const;
    // Where a placed file is read back before commit (the new folder's copy, or OUTDIR's).
    QString placedPath(const QString& name) const;
    // path + write + place for a small file.
    bool write(const QString& name, const QByteArray& bytes, QString& error);

    // Folder: OUTDIR now holds the new files and nothing else. InPlace: nothing left to do.
    bool commit(QString& error);
    // Removes what this writer made and has not committed.
    void abort();

    QString outDir() const { return outDir_; }
    Kind kind() const { return kind_; }
    QStringList placed() const { return placed_; } // final paths, in the order placed

private:
    QString outDir_, stage_;
    Kind kind_ = Kind::InPlace;
    QStringList pending_, placed_;
    bool committed_ = true;
    mutable std::mutex flushedMutex_;
    mutable std::set<QString> flushed_; // names whose file flush() has written to disk
};

// Temporary files and folders of tavrix-map runs in DIR whose process on this machine is gone
// (killed while it wrote); removed by every later run.
void removeDeadTemporaries(const QString& dir);

// SHA-256 of a file's bytes in hex (a band records the shift file it applied); empty when it
// cannot be read.
QString fileChecksum(const QString& path);
