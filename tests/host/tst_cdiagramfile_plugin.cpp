// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <blockplugin.h>

#include <QDateTime>
#include <QPointF>
#include <QRect>
#include <QStringList>

// A block with a declared property of every kind the file writes by its declared type,
// a read-only and an unstored one, one whose name begins with "_", and ports of three
// data types.
class CFileTestBlock : public CBlock {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BLOCKMODEL_PLUGIN_IID FILE "tst_cdiagramfile_plugin.json")
    Q_PROPERTY(int count READ count WRITE setCount)
    Q_PROPERTY(double ratio READ ratio WRITE setRatio)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled)
    Q_PROPERTY(QString label READ label WRITE setLabel)
    Q_PROPERTY(Mode mode READ mode WRITE setMode)
    Q_PROPERTY(QStringList tags READ tags WRITE setTags)
    Q_PROPERTY(qlonglong big READ big WRITE setBig)
    Q_PROPERTY(QString runs READ runs)
    Q_PROPERTY(int scratch READ scratch WRITE setScratch STORED false)
    // A declared name may begin with "_", which dynamic ones may not.
    Q_PROPERTY(int _unit READ unit WRITE setUnit)
    Q_PROPERTY(QPointF origin READ origin WRITE setOrigin)
    Q_PROPERTY(QRect area READ area WRITE setArea)
    Q_PROPERTY(QDateTime stamp READ stamp WRITE setStamp)

public:
    // Q_ENUM registers the names with the meta-object, so a generic reader of the mode property
    // can turn the number 1 into "Slow" and back. The macro has to follow the enum it names.
    enum Mode { Off, Slow, Fast };
    Q_ENUM(Mode)

    CFileTestBlock()
    {
        // The constructor sets the block up completely, so each copy from newBlock() has the same
        // ports without further calls.
        setCustomShowName(tr("File test"));
        // Order matters here: execute() reads and writes its ports by index 0, not by name.
        addInPort(CPort(this, QStringLiteral("a"), PortDataInt));
        addInPort(CPort(this, QStringLiteral("b"), PortDataString));
        addOutPort(CPort(this, QStringLiteral("out"), PortDataInt));
        setOutPortShowName(QStringLiteral("out"), tr("a + 1"));
    }

    // The caller gets a fresh block with the default values below; nothing is copied from this
    // one.
    CBlock *newBlock() const override { return new CFileTestBlock; }
    void execute() override
    {
        // Each execution leaves one "x", so after three of them runs() gives "xxx". There is no
        // setter, so the count changes only by executing.
        m_runs.append(QLatin1Char('x'));
        // An input of 4 gives "5". Text that is no integer converts to 0 and so gives "1". Port b
        // takes no part.
        setOutPortValue(0, QString::number(getInPortValue(0).toInt() + 1));
    }

    int count() const { return m_count; }
    void setCount(int count) { m_count = count; }
    double ratio() const { return m_ratio; }
    void setRatio(double ratio) { m_ratio = ratio; }
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    QString label() const { return m_label; }
    void setLabel(const QString &label) { m_label = label; }
    Mode mode() const { return m_mode; }
    void setMode(Mode mode) { m_mode = mode; }
    QStringList tags() const { return m_tags; }
    void setTags(const QStringList &tags) { m_tags = tags; }
    qlonglong big() const { return m_big; }
    void setBig(qlonglong big) { m_big = big; }
    QString runs() const { return m_runs; }
    int scratch() const { return m_scratch; }
    void setScratch(int scratch) { m_scratch = scratch; }
    int unit() const { return m_unit; }
    void setUnit(int unit) { m_unit = unit; }
    QPointF origin() const { return m_origin; }
    void setOrigin(const QPointF &origin) { m_origin = origin; }
    QRect area() const { return m_area; }
    void setArea(const QRect &area) { m_area = area; }
    QDateTime stamp() const { return m_stamp; }
    void setStamp(const QDateTime &stamp) { m_stamp = stamp; }

private:
    // Several defaults differ from zero or empty, so a value set to 0, false or "" can be told
    // from one that was never set.
    int m_count = 3;
    double m_ratio = 0.5;
    bool m_enabled = true;
    QString m_label = QStringLiteral("plain");
    Mode m_mode = Slow;
    QStringList m_tags;
    // 64 bits hold integers above 2^53, which a double can't all represent exactly.
    qlonglong m_big = 0;
    QString m_runs;
    int m_scratch = 0;
    int m_unit = 1;
    QPointF m_origin;
    QRect m_area;
    QDateTime m_stamp;
};

#include "tst_cdiagramfile_plugin.moc"
