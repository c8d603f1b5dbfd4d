// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CBlockPainter.h"

#include "CCompositeBlock.h"
#include "CDiagram.h"

#include <CBlock.h>

#include <QCache>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QVariant>

#include <climits>
#include <cmath>
#include <exception>
#include <utility>

namespace {

const qreal boxWidth = 200;
const qreal titleHeight = 44;
const qreal iconSide = 30;
const qreal textLeft = 42;
const qreal markRadius = 4;
// Hit-testing reaches a little beyond the drawn mark, which is small to aim at.
const qreal hitRadius = 8;
const qreal acceptRadius = 8;
const qreal selectionMargin = 5;
const qreal checkTop = 4;
const qreal checkHeight = 16;
const qreal margin = 40;
// Beyond this the picture would not fit in memory anyway; render() draws nothing then.
const qreal maxImageBytes = qreal(qint64(1) << 28);
// Beyond this a double no longer holds every pixel position, nor a block's extent.
const qreal maxPosition = qreal(qint64(1) << 52);

const QColor background(0xF7, 0xF7, 0xF4);
const QColor ink(0x1F, 0x1F, 0x1F);
const QColor failingInk(0xC0, 0x39, 0x2B);
const QColor greyInk(0x9A, 0x9A, 0x9A);
const QColor greyFill(0xEE, 0xEE, 0xEC);
const QColor inMark(0x27, 0xAE, 0x60);
const QColor outMark(0x3A, 0x6E, 0xA5);
const QColor linkInk(0x3A, 0x6E, 0xA5);
const QColor selectionInk(0xE6, 0x7E, 0x22);
const QColor acceptInk(0xF1, 0xC4, 0x0F);
const qreal nodeBand = 5;

// Dark enough for white text at 4.6:1 and more, and at least 25 apart in CIELAB from each
// other and from the inks above, so that a node's mark reads as neither selection,
// failure nor a link. Neighbours differ most in hue, since two names often take
// neighbouring colours.
const QRgb nodePalette[]
    = { 0x00796B, 0x0D47A1, 0x9E6A00, 0x6A1B9A, 0xAD1457, 0x546E7A, 0x5B7F12, 0x6D4C41 };
const int nodePaletteSize = int(sizeof(nodePalette) / sizeof(nodePalette[0]));

qreal contrastWithWhite(const QColor &color)
{
    auto linear
        = [](qreal c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const qreal luminance = 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF())
        + 0.0722 * linear(color.blueF());
    return 1.05 / (luminance + 0.05);
}

int colorDistance(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

// Of hues around the circle, each as bright as white text on it allows, the one farthest
// from every colour in used.
QColor farthestColor(const QList<QColor> &used)
{
    QColor best;
    int bestDistance = -1;
    for (int hue = 0; hue < 48; ++hue) {
        for (const qreal saturation : { 0.9, 0.6 }) {
            qreal value = 0.9;
            QColor color = QColor::fromHsvF(hue / 48.0, saturation, value);
            while (contrastWithWhite(color) < 4.6 && value > 0.1) {
                value -= 0.02;
                color = QColor::fromHsvF(hue / 48.0, saturation, value);
            }
            int nearest = INT_MAX;
            for (const QColor &other : used)
                nearest = qMin(nearest, colorDistance(color, other));
            if (nearest > bestDistance) {
                bestDistance = nearest;
                best = color;
            }
        }
    }
    return best;
}

// FNV-1a of the UTF-8 name: the same on every machine, run and Qt version, which qHash()
// promises of none.
quint32 nameHash(const QString &name)
{
    quint32 hash = 2166136261u;
    for (const char byte : name.toUtf8()) {
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    return hash;
}

// How far inside a composite's frame its second frame runs.
const qreal compositeInset = 3;

// Three boxes and the links between them, in \a area: a diagram inside.
void paintDiagramMark(QPainter *painter, const QRectF &area)
{
    painter->save();
    const qreal side = area.width() / 3;
    const QRectF left(area.left(), area.top() + side / 4, side, side);
    const QRectF lower(area.left(), area.bottom() - side - side / 4, side, side);
    const QRectF right(area.right() - side, area.center().y() - side / 2, side, side);
    painter->setPen(QPen(linkInk, 1.2));
    painter->drawLine(
        QPointF(left.right(), left.center().y()), QPointF(right.left(), right.center().y()));
    painter->drawLine(
        QPointF(lower.right(), lower.center().y()), QPointF(right.left(), right.center().y()));
    painter->setPen(QPen(outMark, 1.2));
    painter->setBrush(Qt::white);
    for (const QRectF &box : { left, lower, right })
        painter->drawRect(box);
    painter->restore();
}

QString printable(const QString &value)
{
    return value == QString(QChar(0)) ? QStringLiteral("(unset)") : value;
}

// A negative spacing would fold the box over itself; the spacing is a host's setting,
// so the drawing bounds it rather than refusing it.
qreal portSpace(CBlock *block)
{
    return qMax(0, block->getPortSpace());
}

qreal boxHeight(CBlock *block)
{
    const int ports = qMax(block->getInPortSize(), block->getOutPortSize());
    return titleHeight + qMax(1, ports) * portSpace(block) * 2;
}

qreal portY(CBlock *block, int index)
{
    return titleHeight + portSpace(block) * (2 * qreal(index) + 1);
}

int portAt(CBlock *block, const QPointF &point, bool out)
{
    const int count = out ? block->getOutPortSize() : block->getInPortSize();
    const qreal x = out ? boxWidth : 0;
    // Ports may lie closer than the hit radius: the nearest mark wins.
    int found = -1;
    qreal best = hitRadius * hitRadius;
    for (int i = 0; i < count; ++i) {
        const QPointF d = point - QPointF(x, portY(block, i));
        const qreal distance = d.x() * d.x() + d.y() * d.y();
        if (distance <= best) {
            best = distance;
            found = i;
        }
    }
    return found;
}

// Eliding lays the text out, and drawing it does so again. A diagram's labels repeat
// ("in = 0", its type names) and an editor draws a block again at every pan and zoom,
// so each thread keeps the elided texts it made last, by font, width and text. The
// cache outlives the diagrams, and a text may be a literal of a plug-in's code, which is
// unloaded before the thread ends: the cache keeps copies of its own.
struct Elision {
    QFont font;
    int width;
    QString text;
    bool operator==(const Elision &other) const
    {
        return width == other.width && text == other.text && font == other.font;
    }
};

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using HashValue = size_t;
#else
using HashValue = uint;
#endif

HashValue qHash(const Elision &elision, HashValue seed = 0)
{
    return ::qHash(elision.text, seed) ^ ::qHash(elision.font, seed) ^ HashValue(elision.width);
}

QString ownCopy(const QString &text)
{
    return QString(text.constData(), text.size());
}

QString elided(const QFont &font, const QString &text, int width)
{
    thread_local QCache<Elision, QString> cache(4096);
    if (const QString *found = cache.object(Elision { font, width, text }))
        return *found;
    const QString made = QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
    cache.insert(Elision { font, width, ownCopy(text) }, new QString(ownCopy(made)));
    return made;
}

QRectF checkRect(CBlock *block)
{
    return QRectF(0, boxHeight(block) + checkTop, boxWidth + 60, checkHeight);
}

// Under the self-check when there is one.
QRectF errorRect(CBlock *block, const CBlockPainter::Options &options)
{
    return checkRect(block).translated(0, options.check.isEmpty() ? 0 : checkHeight);
}

qreal coordinate(CBlock *block, const char *name)
{
    const qreal value = block->property(name).toDouble();
    return std::isfinite(value) ? value : 0;
}

QPointF positionOf(CBlock *block)
{
    return QPointF(coordinate(block, "__position_x"), coordinate(block, "__position_y"));
}

// Why a call into a plug-in's code threw, for a person to read. The painter draws what
// it can of a block whose code throws rather than let the exception end the host.
QString whyThrown(std::exception_ptr exception)
{
    try {
        std::rethrow_exception(std::move(exception));
    } catch (const std::exception &thrown) {
        return QString::fromLocal8Bit(thrown.what());
    } catch (...) {
        return QCoreApplication::translate(
            "CBlockPainter", "an exception that is no std::exception");
    }
}

QColor nodeColorOf(const CBlockPainter::Options &options)
{
    return options.nodeColor.isValid()
        ? options.nodeColor
        : CBlockPainter::nodeColors({ options.node }).value(options.node);
}

// A band along the top of the outline, inside it, so that the block keeps its geometry.
void paintNodeBand(
    QPainter *painter, const QRectF &box, const QColor &color, qreal height, qreal radius)
{
    painter->save();
    QPainterPath outline;
    outline.addRoundedRect(box, radius, radius);
    painter->setClipPath(outline, Qt::IntersectClip);
    painter->fillRect(QRectF(box.left(), box.top(), box.width(), height), color);
    painter->restore();
}

CBlockPainter::Options optionsOf(const CDiagram &diagram, CBlock *block)
{
    CBlockPainter::Options options;
    options.type = diagram.blockType(block);
    options.placeholder = diagram.isPlaceholder(block);
    if (!options.placeholder) {
        try {
            options.check = block->selfCheck();
        } catch (...) {
            options.check = QCoreApplication::translate("CBlockPainter", "the self-check threw: %1")
                                .arg(whyThrown(std::current_exception()));
        }
    }
    return options;
}

} // namespace

QHash<QString, QColor> CBlockPainter::nodeColors(const QStringList &nodes)
{
    QStringList names = nodes;
    names.removeAll(QString());
    names.sort();
    names.removeDuplicates();
    QHash<QString, QColor> colors;
    bool taken[nodePaletteSize] = {};
    // Beyond the palette, each colour made keeps away from the palette's and the inks.
    QList<QColor> used { selectionInk, failingInk };
    for (const QRgb rgb : nodePalette)
        used.append(QColor(rgb));
    for (const QString &name : qAsConst(names)) {
        const int wanted = int(nameHash(name) % quint32(nodePaletteSize));
        int slot = -1;
        for (int i = 0; i < nodePaletteSize && slot < 0; ++i) {
            if (!taken[(wanted + i) % nodePaletteSize])
                slot = (wanted + i) % nodePaletteSize;
        }
        if (slot >= 0) {
            taken[slot] = true;
            colors.insert(name, QColor(nodePalette[slot]));
        } else {
            const QColor made = farthestColor(used);
            colors.insert(name, made);
            used.append(made);
        }
    }
    return colors;
}

QImage CBlockPainter::icon(CBlock *block)
{
    // A block whose icon throws is drawn without one.
    try {
        return block->getIcon().pixmap(int(iconSide), int(iconSide)).toImage();
    } catch (...) {
        return QImage();
    }
}

QRectF CBlockPainter::boxRect(CBlock *block)
{
    return QRectF(0, 0, boxWidth, boxHeight(block));
}

QRectF CBlockPainter::boundingRect(CBlock *block, const Options &options)
{
    // The widest thing beyond the outline: the selection frame, or a highlighted mark
    // with its pen.
    const qreal reach = qMax(selectionMargin, acceptRadius) + 1;
    QRectF rect = boxRect(block).adjusted(-reach, -reach, reach, reach);
    if (!options.check.isEmpty())
        rect |= checkRect(block);
    if (!options.error.isEmpty())
        rect |= errorRect(block, options);
    return rect;
}

QPointF CBlockPainter::inPortAnchor(CBlock *block, int index)
{
    return QPointF(0, portY(block, index));
}

QPointF CBlockPainter::outPortAnchor(CBlock *block, int index)
{
    return QPointF(boxWidth, portY(block, index));
}

int CBlockPainter::inPortAt(CBlock *block, const QPointF &point)
{
    return portAt(block, point, false);
}

int CBlockPainter::outPortAt(CBlock *block, const QPointF &point)
{
    return portAt(block, point, true);
}

void CBlockPainter::paint(QPainter *painter, CBlock *block, const Options &options)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF box = boxRect(block);
    const bool failing = !options.check.isEmpty() || !options.error.isEmpty();
    const QColor textInk = options.placeholder ? greyInk : failing ? failingInk : ink;

    if (options.selected) {
        QPen frame(selectionInk, 1.5, Qt::DashLine);
        painter->setPen(frame);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(
            box.adjusted(-selectionMargin, -selectionMargin, selectionMargin, selectionMargin), 9,
            9);
    }

    painter->setPen(QPen(textInk, 1.5));
    painter->setBrush(options.placeholder ? greyFill : QColor(Qt::white));
    painter->drawRoundedRect(box, 6, 6);
    const QColor nodeInk = options.node.isEmpty() ? QColor() : nodeColorOf(options);
    if (nodeInk.isValid()) {
        paintNodeBand(painter, box, nodeInk, nodeBand, 6);
        painter->setPen(QPen(textInk, 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(box, 6, 6);
    }
    // A composite has a diagram inside: a frame within its frame says so, and where it
    // has no icon of its own, the mark of a small diagram.
    const bool composite = qobject_cast<CCompositeBlock *>(block) != nullptr;
    if (composite) {
        painter->save();
        painter->setPen(QPen(textInk, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(
            box.adjusted(compositeInset, compositeInset, -compositeInset, -compositeInset), 4, 4);
        painter->restore();
    }
    // A placeholder's block has no plug-in code behind it, so no icon of its own.
    if (!options.placeholder) {
        const QImage image = options.icon.isNull() ? icon(block) : options.icon;
        if (composite && image.isNull())
            paintDiagramMark(painter, QRectF(8, 8, iconSide - 2, iconSide - 2));
        else
            painter->drawImage(QPointF(7, 7), image);
    }

    QFont small = painter->font();
    small.setPixelSize(11);
    QFont title = small;
    title.setBold(true);
    const qreal textWidth = boxWidth - textLeft - 4;
    QString name = block->getCustomShowName();
    if (name.isEmpty())
        name = block->getInstanceName();
    painter->setFont(title);
    painter->drawText(
        QRectF(textLeft, 6, textWidth, 16), Qt::AlignLeft, elided(title, name, int(textWidth)));
    painter->setFont(small);
    const QString type = options.placeholder
        ? QCoreApplication::translate("CBlockPainter", "%1 (no plug-in)").arg(options.type)
        : options.type;
    qreal typeWidth = textWidth;
    if (nodeInk.isValid()) {
        // The node's name in its colour at the right of the type, half the line at most.
        QFont tagFont = small;
        tagFont.setBold(true);
        const QString tag = elided(tagFont, options.node, int(textWidth / 2));
        const qreal tagWidth = QFontMetricsF(tagFont).horizontalAdvance(tag) + 8;
        const QRectF tagRect(boxWidth - 4 - tagWidth, 23, tagWidth, 14);
        painter->save();
        painter->setPen(Qt::NoPen);
        painter->setBrush(nodeInk);
        painter->drawRoundedRect(tagRect, 3, 3);
        painter->setPen(Qt::white);
        painter->setFont(tagFont);
        painter->drawText(tagRect, Qt::AlignCenter, tag);
        painter->restore();
        typeWidth = tagRect.left() - textLeft - 4;
    }
    painter->drawText(
        QRectF(textLeft, 22, typeWidth, 16), Qt::AlignLeft, elided(small, type, int(typeWidth)));

    for (int out = 0; out < 2; ++out) {
        const int count = out ? block->getOutPortSize() : block->getInPortSize();
        for (int i = 0; i < count; ++i) {
            const QPointF anchor = out ? outPortAnchor(block, i) : inPortAnchor(block, i);
            if (!out && options.acceptingInPorts.contains(i)) {
                painter->save();
                painter->setPen(QPen(acceptInk.darker(130), 1.5));
                painter->setBrush(acceptInk);
                painter->drawEllipse(anchor, acceptRadius, acceptRadius);
                painter->restore();
            }
            const QColor mark = out ? outMark : inMark;
            // A value the last tick left as it was, or one carried from another node that is
            // overdue: a hollow mark and a grey slanted text.
            const bool stale
                = out ? options.staleOutPorts.contains(i) : options.staleInPorts.contains(i);
            painter->save();
            if (stale) {
                painter->setPen(QPen(options.placeholder ? greyInk : mark, 1.5));
                painter->setBrush(Qt::white);
            } else {
                painter->setBrush(options.placeholder ? greyInk : mark);
            }
            painter->drawEllipse(anchor, markRadius, markRadius);
            painter->restore();
            QFont labelFont = small;
            if (stale) {
                labelFont.setItalic(true);
                painter->save();
                painter->setPen(greyInk);
                painter->setFont(labelFont);
            }
            const QString label = QStringLiteral("%1 = %2").arg(
                out ? block->getOutPortShowName(i) : block->getInPortShowName(i),
                printable(out ? block->getOutPortValue(i) : block->getInPortValue(i)));
            // A label shares its row with the other side's port, if there is one there, and
            // stops short of the middle so that the two never run into each other.
            const bool shared = i < (out ? block->getInPortSize() : block->getOutPortSize());
            const qreal width = shared ? boxWidth / 2 - 12 : boxWidth - 16;
            const QRectF text(anchor.x() + (out ? -width - 8 : 8), anchor.y() - 8, width, 16);
            painter->drawText(text, (out ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                elided(labelFont, label, int(text.width())));
            if (stale)
                painter->restore();
        }
    }

    painter->setPen(failingInk);
    if (!options.check.isEmpty())
        painter->drawText(checkRect(block), Qt::AlignLeft, options.check);
    if (!options.error.isEmpty()) {
        const QRectF where = errorRect(block, options);
        painter->drawText(where, Qt::AlignLeft, elided(small, options.error, int(where.width())));
    }
    painter->restore();
}

void CBlockPainter::paintSimplified(
    QPainter *painter, CBlock *block, const Options &options, qreal levelOfDetail)
{
    if (!(levelOfDetail > 0))
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF box = boxRect(block);
    const bool failing = !options.check.isEmpty() || !options.error.isEmpty();
    const QColor textInk = options.placeholder ? greyInk : failing ? failingInk : ink;
    // Lines of one screen pixel at least, or the block fades into the background.
    const qreal onePixel = 1 / levelOfDetail;
    if (options.selected) {
        QPen frame(selectionInk, qMax(1.5, 2 * onePixel));
        painter->setPen(frame);
        painter->setBrush(Qt::NoBrush);
        const qreal out = qMax(selectionMargin, 2 * onePixel);
        painter->drawRect(box.adjusted(-out, -out, out, out));
    }
    painter->setPen(QPen(textInk, qMax(1.5, onePixel)));
    painter->setBrush(options.placeholder ? greyFill
            : failing                     ? QColor(0xFB, 0xE3, 0xE0)
                                          : QColor(Qt::white));
    painter->drawRect(box);
    if (!options.node.isEmpty()) {
        // Far out the band is what tells the nodes apart: three screen pixels at least.
        paintNodeBand(painter, box, nodeColorOf(options),
            qMin(box.height() / 2, qMax(nodeBand, 3 * onePixel)), 0);
        painter->setPen(QPen(textInk, qMax(1.5, onePixel)));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(box);
    }
    if (qobject_cast<CCompositeBlock *>(block)) {
        painter->setPen(QPen(textInk, onePixel));
        painter->setBrush(Qt::NoBrush);
        const qreal inset = qMax(compositeInset, 3 * onePixel);
        if (2 * inset < box.height())
            painter->drawRect(box.adjusted(inset, inset, -inset, -inset));
    }

    painter->setPen(Qt::NoPen);
    const qreal mark = qMax(markRadius, 1.5 * onePixel);
    for (int out = 0; out < 2; ++out) {
        const int count = out ? block->getOutPortSize() : block->getInPortSize();
        painter->setBrush(options.placeholder ? greyInk : out ? outMark : inMark);
        for (int i = 0; i < count; ++i)
            painter->drawEllipse(
                out ? outPortAnchor(block, i) : inPortAnchor(block, i), mark, mark);
    }

    // Nine pixels on the screen; a name that would not fit the box is left out.
    QFont title = painter->font();
    title.setBold(true);
    const qreal letters = 9 * onePixel;
    if (letters < box.height() * 0.8 && letters < 1e6) {
        title.setPixelSize(qMax(1, int(std::ceil(letters))));
        QString name = block->getCustomShowName();
        if (name.isEmpty())
            name = block->getInstanceName();
        const qreal inset = 4 * onePixel;
        const QRectF text = box.adjusted(inset, inset, -inset, -inset);
        const QString shown = elided(title, name, int(text.width()));
        // An elided name of one letter is only the ellipsis; a name of one letter is itself.
        if (shown.size() > 1 || shown == name) {
            painter->setFont(title);
            painter->setPen(textInk);
            painter->drawText(text, Qt::AlignCenter, shown);
        }
    }
    painter->restore();
}

QPainterPath CBlockPainter::linkPath(const QPointF &from, const QPointF &to)
{
    QPainterPath path(from);
    const qreal bend = qMax<qreal>(30, (to.x() - from.x()) / 2);
    path.cubicTo(from + QPointF(bend, 0), to - QPointF(bend, 0), to);
    return path;
}

void CBlockPainter::paintLink(
    QPainter *painter, const QPointF &from, const QPointF &to, bool selected)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(selected ? selectionInk : linkInk, selected ? 3 : 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(linkPath(from, to));
    painter->restore();
}

void CBlockPainter::paintLink(
    QPainter *painter, const QPointF &from, const QPointF &to, bool selected, qreal levelOfDetail)
{
    const qreal width = selected ? 3 : 2;
    if (!(levelOfDetail > 0) || width * levelOfDetail >= 1) {
        paintLink(painter, from, to, selected);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(selected ? selectionInk : linkInk, 1);
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(linkPath(from, to));
    painter->restore();
}

QImage CBlockPainter::render(const CDiagram &diagram)
{
    return render(diagram, nullptr);
}

QImage CBlockPainter::render(const CDiagram &diagram, QString *error)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return QImage();
    };
    const QList<CBlock *> blocks = diagram.blocks();
    QList<Options> options;
    options.reserve(blocks.size());
    QStringList nodes = diagram.nodes();
    nodes.removeAll(CDiagram::defaultNode());
    const QHash<QString, QColor> nodeColors = CBlockPainter::nodeColors(nodes);
    // The margin is taken around the outlines and the self-checks; it holds the port
    // marks, which stand out of the outline. All of it in floating point: positions may lie
    // anywhere a double reaches, and only the picture's own size must fit an int.
    QRectF bounds;
    for (CBlock *block : blocks) {
        const QPointF position = positionOf(block);
        if (qAbs(position.x()) > maxPosition || qAbs(position.y()) > maxPosition) {
            return refuse(QCoreApplication::translate("CBlockPainter",
                "block \"%1\" lies at (%2, %3), beyond the ±2^52 where positions are exact")
                              .arg(block->getInstanceName())
                              .arg(position.x())
                              .arg(position.y()));
        }
        options.append(optionsOf(diagram, block));
        const QString node = diagram.node(block);
        if (node != CDiagram::defaultNode()) {
            options.last().node = node;
            options.last().nodeColor = nodeColors.value(node);
        }
        QRectF drawn = boxRect(block);
        if (!options.last().check.isEmpty())
            drawn |= checkRect(block);
        bounds |= drawn.translated(position);
    }
    const QPointF origin(std::floor(bounds.left() - margin), std::floor(bounds.top() - margin));
    const qreal width = std::ceil(bounds.right() + margin) - origin.x();
    const qreal height = std::ceil(bounds.bottom() + margin) - origin.y();
    if (width * height * 4 > maxImageBytes) {
        return refuse(QCoreApplication::translate("CBlockPainter",
            "the picture would be %1 × %2 pixels, beyond the 256 MiB a picture may take")
                          .arg(width, 0, 'f', 0)
                          .arg(height, 0, 'f', 0));
    }
    QImage image(int(width), int(height), QImage::Format_ARGB32);
    if (image.isNull()) {
        return refuse(QCoreApplication::translate(
            "CBlockPainter", "no memory for a picture of %1 × %2 pixels")
                          .arg(width, 0, 'f', 0)
                          .arg(height, 0, 'f', 0));
    }
    image.fill(background);
    QPainter painter(&image);

    for (const CLink &link : diagram.links()) {
        CBlock *from = diagram.block(link.from);
        CBlock *to = diagram.block(link.to);
        if (!from || !to)
            continue;
        const int out = from->getOutPortIndex(link.out);
        const int in = to->getInPortIndex(link.in);
        if (out < 0 || in < 0)
            continue;
        paintLink(&painter, positionOf(from) - origin + outPortAnchor(from, out),
            positionOf(to) - origin + inPortAnchor(to, in), false);
    }
    for (int i = 0; i < blocks.size(); ++i) {
        painter.save();
        painter.translate(positionOf(blocks.at(i)) - origin);
        paint(&painter, blocks.at(i), options.at(i));
        painter.restore();
    }
    painter.end();
    return image;
}
