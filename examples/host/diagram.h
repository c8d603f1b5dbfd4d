#ifndef DIAGRAM_H
#define DIAGRAM_H

#include <CBlock.h>

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPluginLoader>
#include <QTextStream>

#include <memory>
#include <vector>

// The example host's diagram: it loads block plug-ins, places blocks made from their
// prototypes, links out-ports to in-ports by name, runs the blocks in dependency order
// and draws the result. The library asks only one thing of it: the signal below, to
// which every placed block relays its error texts.
class CDiagram : public QObject {
    Q_OBJECT

public:
    struct Link {
        CBlock *from;
        QString outPort;
        CBlock *to;
        QString inPort;
    };

    explicit CDiagram(QTextStream &trace);

    // Loads every block plug-in in the folder; says why it passes over any other file.
    int loadPlugins(const QString &folder);
    QStringList types() const;
    QJsonObject metaData(const QString &type) const;

    // A new block of the type, placed at (x, y); null for a type no plug-in offers.
    CBlock *place(const QString &type, const QString &instanceName, int x, int y);
    bool link(CBlock *from, const QString &outPort, CBlock *to, const QString &inPort);

    // Levels in the tree by dependency: a start block is at 0, every other block one
    // above the highest block feeding it.
    void assignLevels();
    // One evaluation: blocks in level order, values copied along the links first.
    void tick();

    void printBlocks();
    bool render(const QString &fileName) const;

    const std::vector<std::unique_ptr<CBlock>> &blocks() const { return m_blocks; }
    QStringList errors() const { return m_errors; }

Q_SIGNALS:
    void signalErrorDisplay(QString);

private:
    void watch(CBlock *block);

    QTextStream &m_trace;
    // Declared before the blocks, so that the blocks are destroyed before the plug-ins
    // whose code they run.
    std::vector<std::unique_ptr<QPluginLoader>> m_loaders;
    QMap<QString, QPluginLoader *> m_types;
    std::vector<std::unique_ptr<CBlock>> m_blocks;
    QList<Link> m_links;
    QStringList m_errors;
};

// Two chains of Constant, Gain and Display: one that computes 2.5 x 4, and one whose
// text input and zero gain show the error relay and the self-check.
void buildSampleDiagram(CDiagram &diagram);

#endif // DIAGRAM_H
