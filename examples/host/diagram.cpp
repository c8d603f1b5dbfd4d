/*
 * Hosts block plug-ins: loads them from a folder, places blocks made from them, links their ports,
 * runs them tick by tick, and writes the result as text or as a PNG image. Control runs from
 * loadPlugins() through place() and link() to assignLevels(), which must follow the last change of
 * links, because tick() relies on the levels to run a source before the blocks it feeds. Blocks
 * and loaders are owned by the diagram, while links and the type table hold plain pointers to
 * them. Signals of the blocks go to the trace stream given at construction.
 */
#include "diagram.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMetaProperty>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

const int boxWidth = 200;
const int titleHeight = 44;

// A string of one null character marks a port without a value. An empty string is a different
// value and is printed as it is.
QString printable(const QString &value)
{
    return value == QString(QChar(0)) ? QStringLiteral("(unset)") : value;
}

// The position lives in properties of the block, written by place(), and is the top left corner of
// its box.
QPoint positionOf(CBlock *block)
{
    return QPoint(block->property("__position_x").toInt(), block->property("__position_y").toInt());
}

// Each port row takes twice the port space, and a block without ports still gets one row. With a
// port space of 10 and 3 ports on the fuller side, the height is 44 + 3 * 20 = 104.
int boxHeight(CBlock *block)
{
    const int ports = qMax(block->getInPortSize(), block->getOutPortSize());
    return titleHeight + qMax(1, ports) * block->getPortSpace() * 2;
}

// The odd multiple of the port space puts the anchor in the middle of its row: one space below the
// title for index 0, three for index 1. Inputs sit on the left edge, outputs on the right.
QPoint portAnchor(CBlock *block, int index, bool out)
{
    const QPoint origin = positionOf(block);
    const int y = origin.y() + titleHeight + block->getPortSpace() * (2 * index + 1);
    return QPoint(origin.x() + (out ? boxWidth : 0), y);
}

} // namespace

CDiagram::CDiagram(QTextStream &trace)
    : m_trace(trace)
{
    connect(this, &CDiagram::signalErrorDisplay, this, [this](const QString &text) {
        m_errors << text;
        m_trace << "  diagram: error relayed: " << text << '\n';
    });
}

int CDiagram::loadPlugins(const QString &folder)
{
    int loaded = 0;
    // Sorting by name makes the load order, and so the trace, the same on every run.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        auto loader = std::make_unique<QPluginLoader>(file.absoluteFilePath());
        const QJsonObject meta = loader->metaData().value(QStringLiteral("MetaData")).toObject();
        const QString type = meta.value(QStringLiteral("type")).toString();
        // This call loads the library and creates its root object, or returns null, for instance
        // for a file that is no plug-in. The metadata above is read without running code of the
        // library.
        QObject *root = loader->instance();
        if (!root) {
            m_trace << "skipped " << file.fileName() << ": not a Qt plug-in ("
                    << loader->errorString() << ")\n";
            continue;
        }
        if (!qobject_cast<CBlock *>(root) || type.isEmpty()) {
            m_trace << "skipped " << file.fileName() << ": its root object is no block\n";
            loader->unload();
            continue;
        }
        m_trace << "loaded " << type << " (" << meta.value(QStringLiteral("category")).toString()
                << ") from " << file.fileName() << '\n';
        // The table borrows the loader that m_loaders owns. The pointer has to be taken before the
        // move, which leaves the local one null.
        m_types.insert(type, loader.get());
        m_loaders.push_back(std::move(loader));
        ++loaded;
    }
    return loaded;
}

QStringList CDiagram::types() const
{
    return m_types.keys();
}

QJsonObject CDiagram::metaData(const QString &type) const
{
    QPluginLoader *loader = m_types.value(type);
    return loader ? loader->metaData().value(QStringLiteral("MetaData")).toObject() : QJsonObject();
}

CBlock *CDiagram::place(const QString &type, const QString &instanceName, int x, int y)
{
    QPluginLoader *loader = m_types.value(type);
    if (!loader)
        return nullptr;
    // instance() returns the same root object on each call, so that object serves only as a
    // factory and never becomes part of the diagram.
    const auto *prototype = qobject_cast<CBlock *>(loader->instance());
    CBlock *block = prototype->newBlock();
    // From here on the diagram owns the block; the pointer returned to the caller is only
    // borrowed.
    m_blocks.emplace_back(block);
    // Watching starts before the names are set, so changes made during placing can be traced too.
    // The instance name comes first because each trace line begins with it.
    watch(block);
    block->setInstanceName(instanceName);
    block->setCustomShowName(QStringLiteral("%1 %2").arg(block->getCustomShowName(), instanceName));
    block->setProperty("__module_id", type);
    block->setProperty("__position_x", x);
    block->setProperty("__position_y", y);
    // The index is the position in m_blocks: 0 for the first block placed.
    block->setBlockIndex(int(m_blocks.size()) - 1);
    block->setDiagram(this);
    return block;
}

void CDiagram::watch(CBlock *block)
{
    // The handlers below each copy this lambda with its plain pointers. That holds because Qt
    // drops a connection when either the block or the diagram is destroyed.
    auto say = [this, block](const QString &what) {
        m_trace << "  " << block->getInstanceName() << ": " << what << '\n';
    };
    connect(block, &CBlock::signalShowNameChanged, this,
        [=] { say(QStringLiteral("show name is now \"%1\"").arg(block->getCustomShowName())); });
    connect(block, &CBlock::signalInPortShowNameChanged, this,
        [=] { say(QStringLiteral("an in-port show name changed")); });
    connect(block, &CBlock::signalOutPortShowNameChanged, this,
        [=] { say(QStringLiteral("an out-port show name changed")); });
    connect(block, &CBlock::signalPortRemoved, this,
        [=](const QString &uuid) { say(QStringLiteral("port %1 is being removed").arg(uuid)); });
    connect(block, &CBlock::signalPortChanged, this, [=] { say(QStringLiteral("ports changed")); });
    connect(block, &CBlock::signalErrorDisplay, this,
        [=](const QString &text) { say(QStringLiteral("error: %1").arg(text)); });
}

bool CDiagram::link(CBlock *from, const QString &outPort, CBlock *to, const QString &inPort)
{
    // Both names must exist in the right direction, otherwise nothing is stored. The link keeps
    // port names, not indexes, so each tick looks the ports up again.
    if (!from->isOutPort(outPort) || !to->isInPort(inPort))
        return false;
    m_links.append({ from, outPort, to, inPort });
    return true;
}

void CDiagram::assignLevels()
{
    for (const auto &block : m_blocks)
        block->setLevelInTree(0);
    // Longest path from the start blocks; at most one pass per block in an acyclic diagram.
    for (size_t pass = 0; pass < m_blocks.size(); ++pass) {
        // Several passes are needed because links can be stored in any order. For A to B to C with
        // the second link stored first, pass one gives B and C level 1, and pass two lifts C to 2.
        // The fixed number of passes also ends the loop when the links form a cycle.
        for (const Link &link : qAsConst(m_links)) {
            const int level = link.from->getLevelInTree() + 1;
            if (link.to->getLevelInTree() < level)
                link.to->setLevelInTree(level);
        }
    }
}

void CDiagram::tick()
{
    // Sorting a copy leaves m_blocks in placing order, which the block indexes depend on.
    std::vector<CBlock *> order;
    for (const auto &block : m_blocks)
        order.push_back(block.get());
    // The stable sort keeps blocks of equal level in placing order, so the run order is
    // repeatable.
    std::stable_sort(order.begin(), order.end(),
        [](CBlock *a, CBlock *b) { return a->getLevelInTree() < b->getLevelInTree(); });
    for (CBlock *block : order) {
        for (const Link &link : qAsConst(m_links)) {
            if (link.to == block) {
                // The source has a lower level and has already executed, so its value from this
                // same tick is passed on. An input without a link is not written here.
                block->setInPortValue(block->getInPortIndex(link.inPort),
                    link.from->getOutPortValue(link.from->getOutPortIndex(link.outPort)));
            }
        }
        block->execute();
    }
}

void CDiagram::printBlocks()
{
    for (const auto &owned : m_blocks) {
        CBlock *block = owned.get();
        m_trace << block->getInstanceName() << " \"" << block->getCustomShowName() << "\" ("
                << block->property("__module_id").toString() << ", level "
                << block->getLevelInTree() << (block->isStart() ? ", start" : "")
                << (block->isEnd() ? ", end" : "") << ")\n";
        for (int i = 0; i < block->getInPortSize(); ++i) {
            m_trace << "    in  " << block->getInPortName(i) << " \"" << block->getInPortShowName(i)
                    << "\" = " << printable(block->getInPortValue(i)) << '\n';
        }
        for (int i = 0; i < block->getOutPortSize(); ++i) {
            m_trace << "    out " << block->getOutPortName(i) << " \""
                    << block->getOutPortShowName(i)
                    << "\" = " << printable(block->getOutPortValue(i)) << '\n';
        }
        const QMetaObject *meta = block->metaObject();
        // Starting at the offset lists only the properties declared by the block's own class and
        // skips those it inherits.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            m_trace << "    " << block->propertyShowName(QString::fromLatin1(property.name()))
                    << ": " << printable(property.read(block).toString()) << '\n';
        }
        const QString check = block->selfCheck();
        m_trace << "    self-check: " << (check.isEmpty() ? QStringLiteral("ok") : check) << '\n';
    }
}

bool CDiagram::render(const QString &fileName) const
{
    QRect bounds;
    for (const auto &block : m_blocks)
        bounds |= QRect(positionOf(block.get()), QSize(boxWidth, boxHeight(block.get())));
    // The margin of 40 on each side leaves room for the message under a failing box. A diagram 760
    // wide gives an image 840 wide.
    QImage image(bounds.adjusted(-40, -40, 40, 40).size(), QImage::Format_ARGB32);
    image.fill(QColor(0xF7, 0xF7, 0xF4));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moves the top left block corner to (40, 40), so negative block positions are drawn as well.
    painter.translate(-bounds.topLeft() + QPoint(40, 40));

    painter.setPen(QPen(QColor(0x3A, 0x6E, 0xA5), 2));
    // Links are drawn first so that the boxes cover them where they cross.
    for (const Link &link : m_links) {
        const QPoint from = portAnchor(link.from, link.from->getOutPortIndex(link.outPort), true);
        const QPoint to = portAnchor(link.to, link.to->getInPortIndex(link.inPort), false);
        QPainterPath path(from);
        // The control points lie half the horizontal gap away, but at least 30, so a link that
        // runs backwards still leaves to the right and enters from the left. A gap of 80 gives 40.
        const int bend = qMax(30, (to.x() - from.x()) / 2);
        path.cubicTo(from + QPoint(bend, 0), to - QPoint(bend, 0), to);
        painter.drawPath(path);
    }

    QFont small = painter.font();
    small.setPixelSize(11);
    QFont title = small;
    title.setBold(true);
    for (const auto &owned : m_blocks) {
        CBlock *block = owned.get();
        const QRect box(positionOf(block), QSize(boxWidth, boxHeight(block)));
        const QString check = block->selfCheck();
        const bool failing = !check.isEmpty();
        painter.setPen(QPen(failing ? QColor(0xC0, 0x39, 0x2B) : QColor(0x1F, 0x1F, 0x1F), 1.5));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(box, 6, 6);
        painter.drawPixmap(box.topLeft() + QPoint(7, 7), block->getIcon().pixmap(30, 30));
        painter.setFont(title);
        painter.drawText(QRect(box.left() + 42, box.top() + 6, boxWidth - 46, 16), Qt::AlignLeft,
            block->getCustomShowName());
        painter.setFont(small);
        painter.drawText(QRect(box.left() + 42, box.top() + 22, boxWidth - 46, 16), Qt::AlignLeft,
            block->property("__module_id").toString());
        auto drawPorts = [&](bool out) {
            const int count = out ? block->getOutPortSize() : block->getInPortSize();
            for (int i = 0; i < count; ++i) {
                const QPoint anchor = portAnchor(block, i, out);
                painter.setBrush(out ? QColor(0x3A, 0x6E, 0xA5) : QColor(0x27, 0xAE, 0x60));
                painter.drawEllipse(anchor, 4, 4);
                const QString label = QStringLiteral("%1 = %2").arg(
                    out ? block->getOutPortShowName(i) : block->getInPortShowName(i),
                    printable(out ? block->getOutPortValue(i) : block->getInPortValue(i)));
                // The label lies inside the box: it starts 8 right of an input anchor, or ends 8
                // left of an output anchor.
                const QRect text(
                    anchor.x() + (out ? -boxWidth / 2 - 8 : 8), anchor.y() - 8, boxWidth / 2, 16);
                painter.drawText(
                    text, (out ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, label);
            }
        };
        drawPorts(false);
        drawPorts(true);
        if (failing) {
            painter.setPen(QColor(0xC0, 0x39, 0x2B));
            painter.drawText(
                QRect(box.left(), box.bottom() + 4, boxWidth + 60, 16), Qt::AlignLeft, check);
        }
    }
    // Painting has to end before the image is saved. The result is false when the file cannot be
    // written.
    painter.end();
    return image.save(fileName, "PNG");
}

// Builds two chains of a constant, a gain and a display. The plug-ins for these three types must
// be loaded first, because place() returns null for an unknown type and its results are used
// directly.
void buildSampleDiagram(CDiagram &diagram)
{
    CBlock *source = diagram.place(QStringLiteral("Constant"), QStringLiteral("source1"), 0, 0);
    CBlock *gain = diagram.place(QStringLiteral("Gain"), QStringLiteral("gain1"), 280, 0);
    CBlock *display = diagram.place(QStringLiteral("Display"), QStringLiteral("display1"), 560, 0);
    CBlock *text = diagram.place(QStringLiteral("Constant"), QStringLiteral("source2"), 0, 140);
    CBlock *zero = diagram.place(QStringLiteral("Gain"), QStringLiteral("gain2"), 280, 140);
    CBlock *shown = diagram.place(QStringLiteral("Display"), QStringLiteral("display2"), 560, 140);
    // Setting properties by name goes through Qt's property system, so the host needs no header of
    // the concrete block classes.
    source->setProperty("value", QStringLiteral("2.5"));
    gain->setProperty("gain", 4.0);
    text->setProperty("value", QStringLiteral("n/a"));
    zero->setProperty("gain", 0.0);
    // Only the shown name changes; the link below still finds the port by its name "in".
    gain->setInPortShowName(0, QStringLiteral("signal"));

    diagram.link(source, QStringLiteral("out"), gain, QStringLiteral("in"));
    diagram.link(gain, QStringLiteral("out"), display, QStringLiteral("in"));
    diagram.link(text, QStringLiteral("out"), zero, QStringLiteral("in"));
    diagram.link(zero, QStringLiteral("out"), shown, QStringLiteral("in"));
    // With all links in place, the constants get level 0, the gains 1 and the displays 2.
    diagram.assignLevels();
}
