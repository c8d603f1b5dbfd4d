// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The commands of a composite type's inside on a document, without the window: an edit of
// the type that every instance follows and undo takes back to the byte, a refused one that
// leaves no step, and the Inlets and Outlets that add ports.
#include "editorfixture.h"

#include "CTypeCommands.h"

#include <CCompositeBlock.h>

#include <QJsonArray>
#include <QJsonObject>

using namespace editortest; // NOLINT: the suite's own fixture

class tst_CTypeCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void editFollowsAndUndoes();
    void refusedEditIsNoStep();
    void interfaceBlocksAddNumberedPorts();

private:
    CBlock *block(const QString &name) const
    {
        for (CBlock *block : m_document->diagram()->blocks()) {
            if (block->getInstanceName() == name)
                return block;
        }
        return nullptr;
    }
    QJsonObject controller() const
    {
        return CCompositeTypes::of(*m_document->diagram()).definition(QStringLiteral("Controller"));
    }

    std::unique_ptr<CEditorDocument> m_document;
};

namespace {

// definition without the block of instance name, and without the links to it.
QJsonObject without(QJsonObject definition, const QString &name)
{
    QJsonArray blocks;
    QString uuid;
    for (const QJsonValue &record : definition.value(QLatin1String("blocks")).toArray()) {
        if (record.toObject().value(QLatin1String("instanceName")).toString() == name)
            uuid = record.toObject().value(QLatin1String("uuid")).toString();
        else
            blocks.append(record);
    }
    QJsonArray links;
    for (const QJsonValue &link : definition.value(QLatin1String("links")).toArray()) {
        if (link.toObject().value(QLatin1String("from")).toString() != uuid
            && link.toObject().value(QLatin1String("to")).toString() != uuid)
            links.append(link);
    }
    definition.insert(QLatin1String("blocks"), blocks);
    definition.insert(QLatin1String("links"), links);
    return definition;
}

} // namespace

void tst_CTypeCommands::init()
{
    m_document = std::make_unique<CEditorDocument>(registry());
    QString error;
    QVERIFY2(m_document->load(QStringLiteral(BLOCKMODEL_PID_LOOPS), &error), qPrintable(error));
}

// The Outlet "u" taken out of the type: both controllers lose the port and the link from
// it, each named; undo gives back the diagram's bytes, redo the edited ones.
void tst_CTypeCommands::editFollowsAndUndoes()
{
    CDiagram *diagram = m_document->diagram();
    const QByteArray before = CDiagramFile::toJson(*diagram);
    const int links = diagram->links().size();
    QString error;
    QStringList reports;
    m_document->undoStack()->push(new CTypeEditCommand(m_document.get(),
        QStringLiteral("Controller"), without(controller(), QStringLiteral("u")),
        QStringLiteral("Delete u"), false, &error, &reports));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(m_document->undoStack()->count(), 1);
    QCOMPARE(m_document->undoStack()->text(0), QStringLiteral("Delete u in Controller"));
    QCOMPARE(reports,
        (QStringList {
            QStringLiteral("ctl1: the link ctl1.u -> actuator1.in is dropped: Controller has no "
                           "out-port \"u\""),
            QStringLiteral("ctl2: the link ctl2.u -> actuator2.in is dropped: Controller has no "
                           "out-port \"u\"") }));
    for (const QString &name : { QStringLiteral("ctl1"), QStringLiteral("ctl2") }) {
        QVERIFY(!block(name)->isOutPort(QStringLiteral("u")));
        QCOMPARE(static_cast<CCompositeBlock *>(block(name))->inner()->blocks().size(), 3);
    }
    QCOMPARE(diagram->links().size(), links - 2);
    const QByteArray after = CDiagramFile::toJson(*diagram);

    m_document->undoStack()->undo();
    QCOMPARE(CDiagramFile::toJson(*diagram), before);
    QCOMPARE(diagram->links().size(), links);
    m_document->undoStack()->redo();
    QCOMPARE(CDiagramFile::toJson(*diagram), after);
    m_document->undoStack()->undo();
    QCOMPARE(CDiagramFile::toJson(*diagram), before);
}

void tst_CTypeCommands::refusedEditIsNoStep()
{
    const QByteArray before = CDiagramFile::toJson(*m_document->diagram());
    QJsonObject twice = controller();
    QJsonArray blocks = twice.value(QLatin1String("blocks")).toArray();
    QJsonObject copy = blocks.first().toObject();
    copy.insert(QLatin1String("uuid"), QUuid::createUuid().toString());
    copy.insert(QLatin1String("instanceName"), QLatin1String("again"));
    blocks.append(copy);
    twice.insert(QLatin1String("blocks"), blocks);
    QString error;
    m_document->undoStack()->push(new CTypeEditCommand(m_document.get(),
        QStringLiteral("Controller"), twice, QStringLiteral("Paste"), false, &error));
    QVERIFY2(error.contains(QLatin1String("two inlets name port \"sp\"")), qPrintable(error));
    QCOMPARE(m_document->undoStack()->count(), 0);
    QCOMPARE(CDiagramFile::toJson(*m_document->diagram()), before);
}

// Placed inside, Inlets and Outlets name ports no other of their side names; undone and
// redone they come back as the same interface blocks, not as placeholders.
void tst_CTypeCommands::interfaceBlocksAddNumberedPorts()
{
    auto *composite = static_cast<CCompositeBlock *>(block(QStringLiteral("ctl1")));
    CDiagram *inside = composite->inner();
    CCompositeTypes::setInside(*inside, CCompositeTypes::of(*m_document->diagram()));
    CEditorDocument document(registry());
    document.borrow(inside);
    const int count = inside->blocks().size();
    for (const bool outlet : { false, false, true })
        document.undoStack()->push(new CPlaceInterfaceCommand(&document, outlet, QPointF(0, 300)));
    QCOMPARE(inside->blocks().size(), count + 3);
    QStringList ports;
    for (CBlock *block : inside->blocks().mid(count)) {
        auto *port = qobject_cast<CInterfaceBlock *>(block);
        QVERIFY(port);
        ports.append(port->port());
    }
    QCOMPARE(ports,
        (QStringList { QStringLiteral("in1"), QStringLiteral("in2"), QStringLiteral("out1") }));
    QCOMPARE(document.undoStack()->text(2), QStringLiteral("Place Outlet out1"));
    const QByteArray placed = CDiagramFile::toJson(*inside);
    document.undoStack()->undo();
    document.undoStack()->undo();
    QCOMPARE(inside->blocks().size(), count + 1);
    document.undoStack()->redo();
    document.undoStack()->redo();
    QVERIFY(qobject_cast<CInterfaceBlock *>(inside->blocks().last()));
    QCOMPARE(CDiagramFile::toJson(*inside), placed);
}

QTEST_MAIN(tst_CTypeCommands)
#include "tst_ctypecommands.moc"
