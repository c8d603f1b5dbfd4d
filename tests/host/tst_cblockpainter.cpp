// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlockPainter.h>
#include <CBlockRegistry.h>
#include <CCompositeBlock.h>
#include <CDiagram.h>

#include "testblock.h"

#include <QJsonArray>
#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <cmath>

#include <stdexcept>

namespace {

// A block with the given number of float in- and out-ports, named in0.. and out0...
TestBlock *makeBlock(int ins, int outs)
{
    // The caller has to see to its lifetime: the tests here hold it in a QScopedPointer or add it
    // to a diagram.
    auto *block = new TestBlock;
    for (int i = 0; i < ins; ++i)
        block->addInPort(CPort(block, QStringLiteral("in%1").arg(i), PortDataFloat));
    for (int i = 0; i < outs; ++i)
        block->addOutPort(CPort(block, QStringLiteral("out%1").arg(i), PortDataFloat));
    return block;
}

// The block drawn alone on white, with room around it for what stands out of its outline.
QImage paintAlone(CBlock *block, const CBlockPainter::Options &options)
{
    // The rect depends on the options, a check text for one makes it taller, so the image is sized
    // for exactly what is drawn.
    const QRectF bounds = CBlockPainter::boundingRect(block, options);
    QImage image(bounds.toAlignedRect().size() + QSize(2, 2), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Moves the bounding rect's corner to pixel (1, 1). With the 2 added to the size, that leaves
    // a white pixel on every side, so strokes at the very edge are not cut off.
    painter.translate(-bounds.topLeft() + QPointF(1, 1));
    CBlockPainter::paint(&painter, block, options);
    return image;
}

// Maps a point in the block's own coordinates to its pixel in the image from paintAlone(), by
// repeating the same shift. The options must give the same bounding rect as those the image was
// painted with, or the pixel is off.
QPoint inImage(CBlock *block, const CBlockPainter::Options &options, const QPointF &point)
{
    return (point - CBlockPainter::boundingRect(block, options).topLeft() + QPointF(1, 1))
        .toPoint();
}

// Counts the pixels of area that pass the test. The test is a plain function pointer, so a lambda
// handed in here must not capture anything.
int countPixels(const QImage &image, const QRect &area, bool (*test)(QColor))
{
    int count = 0;
    // Parts of the area outside the image are dropped without notice, so an area wholly outside
    // counts 0. A check that expects 0 therefore needs an area known to lie in the image.
    const QRect clipped = area & image.rect();
    // QRect's bottom() and right() are the last row and column inside it, hence the <=; for an
    // empty rect they lie before the first, and the loops do not run.
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            count += test(image.pixelColor(x, y)) ? 1 : 0;
    }
    return count;
}

// Strong red alone passes. White fails by its green and blue of 255, and so do the pale pixels at
// the edges of smoothed red text, so a count is lower than the inked area.
bool isReddish(QColor c)
{
    return c.red() > 150 && c.green() < 110 && c.blue() < 110;
}

// Passes the faintest smoothed edge as well, so a count of 0 means that nothing at all was drawn
// there.
bool isNotWhite(QColor c)
{
    return c != QColor(Qt::white);
}

// A light grey that may lean to blue a little: (230, 232, 240) passes with differences of 2 and 8.
// White fails because its red is not below 245.
bool isGrey(QColor c)
{
    return qAbs(c.red() - c.green()) < 8 && qAbs(c.green() - c.blue()) < 12 && c.red() < 245
        && c.red() > 200;
}

// The contrast of white text on color, by the relative luminance of WCAG 2.
qreal contrastWithWhite(const QColor &color)
{
    // Undoes the sRGB transfer curve for one channel of 0 to 1, since luminance is a weighted sum
    // of linear light.
    auto linear
        = [](qreal c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const qreal luminance = 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF())
        + 0.0722 * linear(color.blueF());
    // White has luminance 1, so the result runs from 1.05 / 1.05 = 1 for white to 1.05 / 0.05 = 21
    // for black.
    return 1.05 / (luminance + 0.05);
}

// The sum of the differences of the three channels, from 0 to 3 * 255 = 765; alpha is left out.
int colorDistance(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

// A block whose plug-in code throws where the painter calls it.
class ThrowingBlock : public TestBlock {
public:
    QString selfCheck() override { throw std::runtime_error("no check"); }
    QIcon getIcon() override { throw std::runtime_error("no icon"); }
};

// A source and a sink linked, the sink at offset from the source, the source at origin.
void buildPair(CDiagram &diagram, const QPointF &origin, const QPointF &offset)
{
    TestBlock *source = makeBlock(0, 1);
    TestBlock *sink = makeBlock(1, 0);
    // The name is set here because the refusal message that renderRefusesWhatCannotBeDrawn()
    // expects quotes it.
    source->setInstanceName(QStringLiteral("source"));
    source->setProperty("__position_x", origin.x());
    source->setProperty("__position_y", origin.y());
    sink->setProperty("__position_x", origin.x() + offset.x());
    sink->setProperty("__position_y", origin.y() + offset.y());
    // The source goes in first: renderMarksTheNodes() takes blocks 0 and 1 to be the source and
    // the sink. Both must be in the diagram before the link that names them by uuid.
    diagram.addBlock(source, QStringLiteral("Source"));
    diagram.addBlock(sink, QStringLiteral("Sink"));
    diagram.link(
        { source->getUuid(), QStringLiteral("out0"), sink->getUuid(), QStringLiteral("in0") });
}

} // namespace

// The tests check the painter in two ways: geometry as exact numbers, and drawing by looking at
// pixels. A pixel test mostly compares two images of one block, with and without the feature, so
// that ink from the outline or the port texts is not mistaken for it. Counts are given as lower
// bounds, as fonts and smoothing differ between machines.
class tst_CBlockPainter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void geometry_data();
    void geometry();
    void hitTesting();
    void boundingRectHoldsTheCheck();
    void paintShowsWhatTheOptionsAsk();
    void placeholderIsGreyed();
    void compositeIsFramedTwice();
    void oneLetterNameFarOut();
    void longValuesKeepApart();
    void nodeColors_data();
    void nodeColors();
    void paintMarksTheNode();
    void staleInPortsAreHollow();
    void render();
    void renderMarksTheNodes();
    void renderOfAnEmptyDiagram();
    void renderFarOut_data();
    void renderFarOut();
    void renderRefusesWhatCannotBeDrawn_data();
    void renderRefusesWhatCannotBeDrawn();
    void renderOfABlockThatThrows();
};

void tst_CBlockPainter::geometry_data()
{
    QTest::addColumn<int>("ins");
    QTest::addColumn<int>("outs");
    QTest::addColumn<int>("space");
    QTest::addColumn<qreal>("height");
    // The y of the last in-port's anchor; a row without in-ports leaves it at 0 and the test does
    // not look at it.
    QTest::addColumn<qreal>("lastInY");

    // A block without ports keeps room for one row; the ports are a spacing apart on
    // either side of a row's middle.
    QTest::addRow("no ports") << 0 << 0 << 16 << 76.0 << 0.0;
    QTest::addRow("one each") << 1 << 1 << 16 << 76.0 << 60.0;
    // The taller side sets the height: three rows give 44 + 3 * 32 = 140, while the one in-port
    // stays at 44 + 16 = 60.
    QTest::addRow("more outs than ins") << 1 << 3 << 16 << 140.0 << 60.0;
    // Four rows of 20 give 44 + 80 = 124, and the last in-port sits at 44 + 10 * 7 = 114.
    QTest::addRow("more ins than outs") << 4 << 2 << 10 << 124.0 << 114.0;
    // A spacing below 0 counts as 0, so both ports fall on y = 44 and the rows add no height.
    QTest::addRow("negative spacing") << 2 << 0 << -7 << 44.0 << 44.0;
}

void tst_CBlockPainter::geometry()
{
    QFETCH(int, ins);
    QFETCH(int, outs);
    QFETCH(int, space);
    QFETCH(qreal, height);
    QFETCH(qreal, lastInY);

    QScopedPointer<TestBlock> block(makeBlock(ins, outs));
    block->setPortSpace(space);
    QCOMPARE(CBlockPainter::boxRect(block.data()), QRectF(0, 0, 200, height));
    if (ins > 0)
        QCOMPARE(CBlockPainter::inPortAnchor(block.data(), ins - 1), QPointF(0, lastInY));
    for (int i = 0; i < outs; ++i) {
        const QPointF anchor = CBlockPainter::outPortAnchor(block.data(), i);
        QCOMPARE(anchor.x(), 200.0);
        // Ports of the same index share a row. With more outs than ins this also asks for the
        // anchor of an in-port that the block does not have, so the anchor has to follow from the
        // index alone.
        QCOMPARE(anchor.y(), CBlockPainter::inPortAnchor(block.data(), i).y());
    }
}

void tst_CBlockPainter::hitTesting()
{
    QScopedPointer<TestBlock> block(makeBlock(3, 2));
    CBlock *b = block.data();
    for (int i = 0; i < 3; ++i) {
        const QPointF anchor = CBlockPainter::inPortAnchor(b, i);
        QCOMPARE(CBlockPainter::inPortAt(b, anchor), i);
        // About 6.4 away from the anchor, which is still a hit; the 12 tried further down is not.
        QCOMPARE(CBlockPainter::inPortAt(b, anchor + QPointF(-5, 4)), i);
        // The same point is no out-port: each function looks at its own side of the block.
        QCOMPARE(CBlockPainter::outPortAt(b, anchor), -1);
    }
    QCOMPARE(CBlockPainter::outPortAt(b, CBlockPainter::outPortAnchor(b, 1) + QPointF(3, 3)), 1);
    // The block has out-ports 0 and 1 alone. The anchor of index 2 can be computed, but no port
    // may be found there.
    QCOMPARE(CBlockPainter::outPortAt(b, CBlockPainter::outPortAnchor(b, 2)), -1);
    QCOMPARE(CBlockPainter::inPortAt(b, QPointF(100, 60)), -1);
    QCOMPARE(CBlockPainter::inPortAt(b, CBlockPainter::inPortAnchor(b, 0) + QPointF(0, 12)), -1);

    // Ports closer together than the reach of a hit: the nearest mark wins.
    b->setPortSpace(3);
    // With a spacing of 3 the anchors lie at y = 47, 53 and 59. Going 4 down from 53 gives 57,
    // which is 2 from port 2 and 4 from port 1, so port 2 wins; going 4 up gives 49, nearer to
    // port 0.
    const QPointF second = CBlockPainter::inPortAnchor(b, 1);
    QCOMPARE(CBlockPainter::inPortAt(b, second + QPointF(0, 1)), 1);
    QCOMPARE(CBlockPainter::inPortAt(b, second + QPointF(0, 4)), 2);
    QCOMPARE(CBlockPainter::inPortAt(b, second - QPointF(0, 4)), 0);
}

void tst_CBlockPainter::boundingRectHoldsTheCheck()
{
    QScopedPointer<TestBlock> block(makeBlock(1, 1));
    CBlockPainter::Options options;
    const QRectF plain = CBlockPainter::boundingRect(block.data(), options);
    QVERIFY(plain.contains(CBlockPainter::boxRect(block.data())));
    // The port marks stand out of the outline on both sides.
    QVERIFY(plain.left() < -4 && plain.right() > 204);
    options.check = QStringLiteral("wrong");
    const QRectF checked = CBlockPainter::boundingRect(block.data(), options);
    QVERIFY(checked.contains(plain));
    // The check text takes a line of its own below the outline, at least 16 high.
    QVERIFY(checked.bottom() >= CBlockPainter::boxRect(block.data()).bottom() + 16);
}

void tst_CBlockPainter::paintShowsWhatTheOptionsAsk()
{
    QScopedPointer<TestBlock> block(makeBlock(2, 1));
    CBlock *b = block.data();
    b->setCustomShowName(QStringLiteral("Block b1"));
    b->setInPortValue(0, QStringLiteral("2.5"));
    CBlockPainter::Options options;
    options.type = QStringLiteral("Test");
    options.check = QStringLiteral("a check that fails");
    const QRectF box = CBlockPainter::boxRect(b);

    // The image the later ones are compared with: it has the check, but neither a selection nor an
    // accepting port.
    const QImage plain = paintAlone(b, options);
    // The title and the port texts are drawn inside the outline.
    const QRect inside
        = QRect(inImage(b, options, box.topLeft()), box.size().toSize()).adjusted(3, 3, -3, -3);
    // The area is drawn in by 3 on each side to leave out the outline, whose own ink would
    // otherwise be enough to pass.
    QVERIFY(countPixels(plain, inside, isNotWhite) > 100);
    // The failing self-check stands in red under the block.
    const QPoint under = inImage(b, options, box.bottomLeft() + QPointF(0, 4));
    QVERIFY(countPixels(plain, QRect(under, QSize(200, 16)), isReddish) > 30);

    // The selection frame lies between the outline and the bounding rect.
    options.selected = true;
    const QImage selected = paintAlone(b, options);
    // A strip of 140 by 3 pixels around y = -5, above the box and away from its corners and port
    // marks.
    const QRect frameRow(inImage(b, options, QPointF(30, -5)) - QPoint(0, 1), QSize(140, 3));
    // One rect is used on both images, which holds as long as the selection does not change the
    // bounding rect.
    QCOMPARE(countPixels(plain, frameRow, isNotWhite), 0);
    // Over 30 of the 420 pixels are enough, so the exact row and the style of the line are left
    // open.
    QVERIFY(countPixels(selected, frameRow, isNotWhite) > 30);

    // An accepting in-port gets a ring wider than its mark; the other one does not.
    options.selected = false;
    options.acceptingInPorts = { 1 };
    const QImage accepting = paintAlone(b, options);
    for (int i = 0; i < 2; ++i) {
        // A point 7 to the left of the anchor: outside the port's own mark, as the plain image
        // confirms, but on the ring.
        const QPoint ring = inImage(b, options, CBlockPainter::inPortAnchor(b, i) - QPointF(7, 0));
        const QRect around(ring - QPoint(1, 1), QSize(3, 3));
        QCOMPARE(countPixels(plain, around, isNotWhite), 0);
        // Compares two truth values, so the ring must be there for port 1 and must be missing for
        // port 0.
        QCOMPARE(countPixels(accepting, around, isNotWhite) > 0, i == 1);
    }
}

void tst_CBlockPainter::placeholderIsGreyed()
{
    QScopedPointer<TestBlock> block(makeBlock(1, 1));
    CBlockPainter::Options options;
    options.type = QStringLiteral("Gone");
    options.placeholder = true;
    const QImage image = paintAlone(block.data(), options);
    // Above the first port row, whose anchor is at y = 60, and half way across, so that the box's
    // fill is met and not a text.
    const QPoint middle = inImage(block.data(), options, QPointF(100, 45));
    QVERIFY(isGrey(image.pixelColor(middle)));
    QCOMPARE(countPixels(image, image.rect(), isReddish), 0);

    options.placeholder = false;
    // The same pixel is white without the option, which shows that the grey comes from it and not
    // from the block.
    QCOMPARE(paintAlone(block.data(), options).pixelColor(middle), QColor(Qt::white));
}

// A composite shows a second frame inside its outline and a small diagram for an icon;
// a block of the same ports does not.
void tst_CBlockPainter::compositeIsFramedTwice()
{
    // The JSON record of an Inlet that names port "x" or an Outlet that names port "y": the two
    // blocks through which a composite gets its ports.
    auto interfaceBlock = [](bool outlet, const QString &uuid) {
        QJsonObject properties;
        properties.insert(QLatin1String("port"), outlet ? QLatin1String("y") : QLatin1String("x"));
        properties.insert(QLatin1String("dataType"), QLatin1String("float"));
        QJsonObject record;
        record.insert(
            QLatin1String("type"), outlet ? QLatin1String("Outlet") : QLatin1String("Inlet"));
        record.insert(QLatin1String("uuid"), uuid);
        record.insert(QLatin1String("properties"), properties);
        return record;
    };
    // Made beforehand, as the link has to name the same uuids as the block records.
    const QString inlet = QUuid::createUuid().toString();
    const QString outlet = QUuid::createUuid().toString();
    QJsonObject link;
    link.insert(QLatin1String("from"), inlet);
    link.insert(QLatin1String("out"), QLatin1String("out"));
    link.insert(QLatin1String("to"), outlet);
    link.insert(QLatin1String("in"), QLatin1String("in"));
    QJsonObject definition;
    definition.insert(QLatin1String("blocks"),
        QJsonArray { interfaceBlock(false, inlet), interfaceBlock(true, outlet) });
    definition.insert(QLatin1String("links"), QJsonArray { link });
    QJsonObject types;
    types.insert(QLatin1String("Through"), definition);
    // The registry is left empty: a definition made of an Inlet and an Outlet needs no plug-in.
    const CBlockRegistry registry;
    CCompositeTypes composites;
    QString error;
    QVERIFY2(composites.add(types, registry, &error), qPrintable(error));
    QScopedPointer<CBlock> composite(
        composites.newBlock(QStringLiteral("Through"), registry, &error));
    QVERIFY2(composite, qPrintable(error));
    QScopedPointer<TestBlock> plain(makeBlock(1, 1));
    // With equal boxes, the same block coordinates can be looked at in both images.
    QCOMPARE(CBlockPainter::boxRect(composite.data()), CBlockPainter::boxRect(plain.data()));

    CBlockPainter::Options options;
    options.type = QStringLiteral("Through");
    // On the second frame, half way down the right side, and in the icon's middle.
    const QPointF frame(CBlockPainter::boxRect(plain.data()).right() - 3, 40);
    const QRectF icon(9, 9, 26, 26);
    auto inked = [](QColor color) { return color.lightness() < 200; };
    const QImage framed = paintAlone(composite.data(), options);
    const QImage single = paintAlone(plain.data(), options);
    QVERIFY(inked(framed.pixelColor(inImage(composite.data(), options, frame))));
    QVERIFY(!inked(single.pixelColor(inImage(plain.data(), options, frame))));
    // Worked out for the plain block but used on both images, which needs the two bounding rects
    // to start at the same point.
    const QRect iconArea(inImage(plain.data(), options, icon.topLeft()), icon.size().toSize());
    QVERIFY(
        countPixels(framed, iconArea, [](QColor color) { return color.lightness() < 200; }) > 20);
    QCOMPARE(
        countPixels(single, iconArea, [](QColor color) { return color.lightness() < 200; }), 0);
    // Far out too, where blocks are drawn as their outlines.
    auto simplified = [&options](CBlock *block) {
        const QRectF bounds = CBlockPainter::boundingRect(block, options);
        QImage image(bounds.toAlignedRect().size() + QSize(2, 2), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.translate(-bounds.topLeft() + QPointF(1, 1));
        CBlockPainter::paintSimplified(&painter, block, options, 1);
        return image;
    };
    QVERIFY(
        inked(simplified(composite.data()).pixelColor(inImage(composite.data(), options, frame))));
    QVERIFY(!inked(simplified(plain.data()).pixelColor(inImage(plain.data(), options, frame))));
}

// Far out, a name of one letter is drawn: only an elided name that has shrunk to the
// ellipsis is left out.
void tst_CBlockPainter::oneLetterNameFarOut()
{
    QScopedPointer<TestBlock> block(makeBlock(1, 1));
    CBlockPainter::Options options;
    // Counts the dark pixels in an area of 40 by 16 around the box's centre, where the simplified
    // drawing puts the name.
    auto inkInTheMiddle = [&] {
        const QRectF bounds = CBlockPainter::boundingRect(block.data(), options);
        QImage image(bounds.toAlignedRect().size() + QSize(2, 2), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.translate(-bounds.topLeft() + QPointF(1, 1));
        CBlockPainter::paintSimplified(&painter, block.data(), options, 1);
        painter.end();
        const QPointF middle = CBlockPainter::boxRect(block.data()).center();
        const QRect area(inImage(block.data(), options, middle) - QPoint(20, 8), QSize(40, 16));
        return countPixels(image, area, [](QColor color) { return color.lightness() < 200; });
    };
    block->setInstanceName(QString());
    // Whatever else is drawn in the middle counts here as well, so the name shows as ink beyond
    // this number.
    const int empty = inkInTheMiddle();
    block->setInstanceName(QStringLiteral("u"));
    QVERIFY(inkInTheMiddle() > empty);
}

void tst_CBlockPainter::longValuesKeepApart()
{
    // Port 0 has a port on both sides, port 1 an in-port alone.
    QScopedPointer<TestBlock> block(makeBlock(2, 1));
    CBlockPainter::Options options;
    const QString longValue = QStringLiteral("-0.4919783312345678");
    // Paints the block afresh, with the values it has at the time of the call, and counts the dark
    // pixels from one x to another within 6 above and below the port's anchor.
    auto inkAt = [&](int port, qreal from, qreal to) {
        const QImage image = paintAlone(block.data(), options);
        const qreal y = CBlockPainter::inPortAnchor(block.data(), port).y();
        const QPoint topLeft = inImage(block.data(), options, QPointF(from, y - 6));
        const QPoint bottomRight = inImage(block.data(), options, QPointF(to, y + 6));
        return countPixels(image, QRect(topLeft, bottomRight),
            [](QColor color) { return color.lightness() < 200; });
    };
    const qreal middle = CBlockPainter::boxRect(block.data()).center().x();

    // Holds before the values are set too, so that the check after it speaks of the values alone.
    QCOMPARE(inkAt(0, middle - 3, middle + 3), 0);
    block->setInPortValue(0, longValue);
    block->setOutPortValue(0, longValue);
    // Both labels want more than half the row; each has to stop short of the middle, leaving x =
    // 97 to 103 free.
    QCOMPARE(inkAt(0, middle - 3, middle + 3), 0);

    // Alone on its row, a label may run past the middle.
    const int shortInk = inkAt(1, middle, middle + 60);
    block->setInPortValue(1, longValue);
    QVERIFY(inkAt(1, middle, middle + 60) > shortInk);
}

void tst_CBlockPainter::nodeColors_data()
{
    // The names in a row must differ and none may be empty: the test expects one colour for each
    // entry and adds the empty name itself.
    QTest::addColumn<QStringList>("nodes");
    QTest::addRow("two") << QStringList { "plant", "controller" };
    QTest::addRow("eight") << QStringList { "a", "b", "c", "d", "e", "f", "g", "h" };
    QTest::addRow("twelve, beyond the palette") << QStringList { "n1", "n2", "n3", "n4", "n5", "n6",
        "n7", "n8", "n9", "n10", "n11", "n12" };
    QTest::addRow("names that share a colour")
        << QStringList { "plant", "plant-2", "field.io", "cell_7", "x" };
}

void tst_CBlockPainter::nodeColors()
{
    QFETCH(QStringList, nodes);
    const QHash<QString, QColor> colors = CBlockPainter::nodeColors(nodes + QStringList { "" });
    // The default node, the empty name, is not marked.
    QCOMPARE(colors.size(), nodes.size());
    QVERIFY(!colors.contains(QString()));
    for (int i = 0; i < nodes.size(); ++i) {
        const QColor color = colors.value(nodes.at(i));
        QVERIFY2(color.isValid(), qPrintable(nodes.at(i)));
        // White text on it reads; distinct from every other node's at a glance.
        QVERIFY2(contrastWithWhite(color) >= 4.5, qPrintable(color.name()));
        // Compares each pair once: twelve names make 12 * 11 / 2 = 66 pairs.
        for (int j = 0; j < i; ++j) {
            QVERIFY2(colorDistance(color, colors.value(nodes.at(j))) >= 60,
                qPrintable(nodes.at(i) + QLatin1Char(' ') + nodes.at(j)));
        }
    }
    // Stable: the order the names come in and a second call change nothing.
    QStringList reversed = nodes;
    std::reverse(reversed.begin(), reversed.end());
    // The whole hash is compared, so each name must keep its very colour and not just some
    // distinct one.
    QCOMPARE(CBlockPainter::nodeColors(reversed), colors);
    // Alone, a node has the colour its name picks; among others it keeps it unless an
    // earlier name took it.
    const QColor first = colors.value(*std::min_element(nodes.cbegin(), nodes.cend()));
    QCOMPARE(CBlockPainter::nodeColors({ *std::min_element(nodes.cbegin(), nodes.cend()) })
                 .value(*std::min_element(nodes.cbegin(), nodes.cend())),
        first);
}

void tst_CBlockPainter::paintMarksTheNode()
{
    QScopedPointer<TestBlock> block(makeBlock(1, 1));
    CBlock *b = block.data();
    CBlockPainter::Options options;
    options.type = QStringLiteral("Test");
    // The middle of the band, 2 below the top edge of the box; white as long as the block has no
    // node.
    const QPoint band = inImage(b, options, QPointF(100, 2));
    const QRect tag(inImage(b, options, QPointF(150, 24)), QSize(45, 12));
    const QImage plain = paintAlone(b, options);
    QCOMPARE(plain.pixelColor(band), QColor(Qt::white));

    options.node = QStringLiteral("plant");
    const QColor color = CBlockPainter::nodeColors({ options.node }).value(options.node);
    // Works out the colour again instead of capturing it, because countPixels() takes a function
    // pointer. A distance below 12 lets through small differences from smoothing.
    const auto isNodeColor = [](QColor c) {
        return colorDistance(c, CBlockPainter::nodeColors({ "plant" }).value("plant")) < 12;
    };
    const QImage marked = paintAlone(b, options);
    QCOMPARE(marked.pixelColor(band), color);
    // The node's name on its colour at the right of the type line.
    QCOMPARE(countPixels(plain, tag, isNodeColor), 0);
    // Over 100 of the 45 * 12 = 540 pixels must have the node's colour, and the next check looks
    // for the white letters on it.
    QVERIFY(countPixels(marked, tag, isNodeColor) > 100);
    QVERIFY(countPixels(marked, tag, [](QColor c) { return c == QColor(Qt::white); }) > 5);
    // The geometry stays: links and hit-tests meet the same block.
    QCOMPARE(CBlockPainter::boundingRect(b, options), CBlockPainter::boundingRect(b, {}));

    // A colour given wins over the name's own.
    options.nodeColor = QColor(0x12, 0x34, 0x56);
    QCOMPARE(paintAlone(b, options).pixelColor(band), options.nodeColor);
    // Far out the band is drawn as well.
    QImage far(220, 140, QImage::Format_ARGB32);
    far.fill(Qt::white);
    QPainter painter(&far);
    painter.translate(10, 10);
    CBlockPainter::paintSimplified(&painter, b, options, 0.2);
    painter.end();
    // The painter is moved by 10 each way and not scaled, so this is the block's point (100, 4),
    // inside the band.
    QCOMPARE(far.pixelColor(110, 14), options.nodeColor);
}

void tst_CBlockPainter::staleInPortsAreHollow()
{
    QScopedPointer<TestBlock> block(makeBlock(2, 0));
    CBlock *b = block.data();
    CBlockPainter::Options options;
    options.staleInPorts = { 1 };
    const QImage image = paintAlone(b, options);
    // The anchor is the centre of the port's mark, where a filled mark shows its colour and a
    // hollow one the white behind it.
    const QColor fresh = image.pixelColor(inImage(b, options, CBlockPainter::inPortAnchor(b, 0)));
    const QColor stale = image.pixelColor(inImage(b, options, CBlockPainter::inPortAnchor(b, 1)));
    QVERIFY2(fresh.green() > fresh.red() + 60, qPrintable(fresh.name()));
    QCOMPARE(stale, QColor(Qt::white));
}

void tst_CBlockPainter::render()
{
    CDiagram diagram;
    TestBlock *source = makeBlock(0, 1);
    TestBlock *sink = makeBlock(1, 0);
    source->setProperty("__position_x", 100);
    source->setProperty("__position_y", 50);
    sink->setProperty("__position_x", 400);
    sink->setProperty("__position_y", 250);
    QVERIFY(diagram.addBlock(source, QStringLiteral("Source")));
    QVERIFY(diagram.addBlock(sink, QStringLiteral("Sink")));
    QVERIFY(diagram.link(
        { source->getUuid(), QStringLiteral("out0"), sink->getUuid(), QStringLiteral("in0") }));

    const QImage image = CBlockPainter::render(diagram);
    // The outlines span (100, 50) to (600, 326), on a margin of 40.
    QCOMPARE(image.size(), QSize(580, 356));
    const QColor background = image.pixelColor(0, 0);
    QCOMPARE(image.pixelColor(image.width() - 1, image.height() - 1), background);
    // The source has the smallest x and y of the two, so its box starts right at the margin.
    QVERIFY(countPixels(image, QRect(40, 40, 200, 76), isNotWhite) > 0);
    // The link's curve passes through the middle between its anchors.
    const QPointF from = QPointF(100, 50) + CBlockPainter::outPortAnchor(source, 0);
    const QPointF to = QPointF(400, 250) + CBlockPainter::inPortAnchor(sink, 0);
    // The picture's corner is the diagram's (100 - 40, 50 - 40) = (60, 10). The anchors are (300,
    // 110) and (400, 310), so their middle (350, 210) becomes pixel (290, 200).
    const QPoint middle = ((from + to) / 2 - QPointF(60, 10)).toPoint();
    // A window of 5 by 5 allows for rounding and a thin line; one pixel that is clearly bluer than
    // red is enough.
    QVERIFY(countPixels(image, QRect(middle - QPoint(2, 2), QSize(5, 5)), [](QColor c) {
        return c.blue() > c.red() + 60;
    }) > 0);
}

// The picture shows each block's node as the editor does; the default node is unmarked.
void tst_CBlockPainter::renderMarksTheNodes()
{
    CDiagram diagram;
    buildPair(diagram, QPointF(0, 0), QPointF(300, 0));
    CBlock *source = diagram.blocks().at(0);
    CBlock *sink = diagram.blocks().at(1);
    QVERIFY(diagram.setNode(sink, QStringLiteral("plant")));
    const QImage image = CBlockPainter::render(diagram);
    const QColor plant = CBlockPainter::nodeColors({ "plant" }).value("plant");
    // The margin is 40; the band lies along the top of each box.
    QCOMPARE(image.pixelColor(40 + 300 + 100, 40 + 2), plant);
    QCOMPARE(image.pixelColor(40 + 100, 40 + 2), QColor(Qt::white));
    QCOMPARE(diagram.node(source), CDiagram::defaultNode());
}

void tst_CBlockPainter::renderOfAnEmptyDiagram()
{
    CDiagram diagram;
    const QImage image = CBlockPainter::render(diagram);
    // The margin of 40 on each side and nothing in between. A null image would have the size 0 by
    // 0.
    QCOMPARE(image.size(), QSize(80, 80));
}

void tst_CBlockPainter::renderFarOut_data()
{
    QTest::addColumn<QPointF>("origin");
    QTest::addColumn<QPointF>("offset");

    // 2^31 = 2147483648, one more than the largest 32-bit int; the row after next starts y one
    // below the smallest.
    const qreal beyondInt = qreal(qint64(1) << 31);
    QTest::addRow("beyond int, right and up") << QPointF(3e9, -3e9) << QPointF(300, 200);
    QTest::addRow("just beyond int") << QPointF(beyondInt, -beyondInt - 1) << QPointF(300, 0);
    // The source starts 250 below the limit and the sink 50 beyond it, so one picture holds
    // positions on both sides.
    QTest::addRow("across int's end") << QPointF(beyondInt - 250, 0) << QPointF(300, 200);
    // Still within the 2^52, about 4.5e15, up to which positions are accepted. The negative offset
    // makes the sink the upper left block.
    QTest::addRow("far beyond int") << QPointF(-1e15, 1e15) << QPointF(-300, -200);
}

void tst_CBlockPainter::renderFarOut()
{
    QFETCH(QPointF, origin);
    QFETCH(QPointF, offset);

    // Far out, the diagram draws as it does near the origin.
    CDiagram near;
    buildPair(near, QPointF(0, 0), offset);
    CDiagram far;
    buildPair(far, origin, offset);
    QString error;
    const QImage expected = CBlockPainter::render(near, &error);
    // Has to come before the comparison: two null images are equal and would pass it.
    QVERIFY2(!expected.isNull(), qPrintable(error));
    const QImage image = CBlockPainter::render(far, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.size(), expected.size());
    // Equal pixel for pixel: the far origin must drop out before anything is rounded to int.
    QVERIFY(image == expected);
}

void tst_CBlockPainter::renderRefusesWhatCannotBeDrawn_data()
{
    QTest::addColumn<QPointF>("origin");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<QString>("why");

    // 2^40 + 200 + 80 = 1099511628056 across, and 76 + 80 = 156 down. The size in the message must
    // be worked out in more than 32 bits.
    QTest::addRow("a picture wider than int")
        << QPointF(0, 0) << QPointF(qreal(qint64(1) << 40), 0)
        << QStringLiteral("the picture would be 1099511628056 × 156 pixels, beyond the 256 MiB a "
                          "picture may take");
    // Each side fits an int, but their product does not fit the memory limit. Across: 200000 + 200
    // + 80 = 200280; down: 100000 + 76 + 80 = 100156.
    QTest::addRow("too large a picture")
        << QPointF(-1e5, 0) << QPointF(2e5, 1e5)
        << QStringLiteral("the picture would be 200280 × 100156 pixels, beyond the 256 MiB a "
                          "picture may take");
    // Both blocks lie at the same far point, and the message names the first of them.
    QTest::addRow("beyond exact positions")
        << QPointF(1e300, 0) << QPointF(0, 0)
        << QStringLiteral("block \"source\" lies at (1e+300, 0), beyond the ±2^52 where positions "
                          "are exact");
}

void tst_CBlockPainter::renderRefusesWhatCannotBeDrawn()
{
    QFETCH(QPointF, origin);
    QFETCH(QPointF, offset);
    QFETCH(QString, why);

    CDiagram diagram;
    buildPair(diagram, origin, offset);
    QString error;
    QVERIFY(CBlockPainter::render(diagram, &error).isNull());
    QCOMPARE(error, why);
    // The error argument may be left out; the refusal is then told by the null image alone.
    QVERIFY(CBlockPainter::render(diagram).isNull());
}

void tst_CBlockPainter::renderOfABlockThatThrows()
{
    CDiagram diagram;
    auto *block = new ThrowingBlock;
    block->addInPort(CPort(block, QStringLiteral("in0"), PortDataFloat));
    QVERIFY(diagram.addBlock(block, QStringLiteral("Throwing")));
    QImage image;
    // Catches what is thrown of any type, so that an exception counts as a failed test and does
    // not end the whole run.
    try {
        image = CBlockPainter::render(diagram);
    } catch (...) {
        QFAIL("an exception of the block's escaped the painter");
    }
    // The block is drawn without its icon, its failed self-check in red under it.
    QVERIFY(!image.isNull());
    // The strip starts 4 below the box: the margin of 40, the height of 76 and the gap. It is the
    // same place that paintShowsWhatTheOptionsAsk() looks at.
    QVERIFY(countPixels(image, QRect(40, 40 + 76 + 4, 200, 16), isReddish) > 30);
    // Called directly, icon() also has to hold back the exception and give a null icon. The block
    // is still in use here, so the diagram must still be alive.
    QVERIFY(CBlockPainter::icon(block).isNull());
}

// Drawing text needs a GUI application object, which this macro makes before the tests run.
QTEST_MAIN(tst_CBlockPainter)
#include "tst_cblockpainter.moc"
