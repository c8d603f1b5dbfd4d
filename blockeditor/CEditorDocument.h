// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CEDITORDOCUMENT_H
#define CEDITORDOCUMENT_H

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class CBlock;
class CBlockRegistry;
class CDiagram;
class QUndoStack;

// The diagram being edited, its file and its undo history. Every edit is a command on
// the undo stack; the commands change the diagram through the host kit and tell the
// document about the changes the diagram does not announce itself.
class CEditorDocument : public QObject {
    Q_OBJECT

public:
    explicit CEditorDocument(const CBlockRegistry &registry, QObject *parent = nullptr);
    ~CEditorDocument() override;

    CDiagram *diagram() const;
    const CBlockRegistry &registry() const;
    QUndoStack *undoStack() const;

    // Empty for a diagram that was never saved.
    QString fileName() const;
    bool isModified() const;

    void newDiagram();
    // All or nothing: a file that is refused leaves the document as it was.
    bool load(const QString &fileName, QString *error, QStringList *warnings = nullptr);
    bool save(const QString &fileName, QString *error);

    // For the commands: a block's position or a property was changed, or the port
    // values of blocks.
    void announceBlockChanged(CBlock *block);
    void announceValuesChanged(const QList<CBlock *> &blocks);

Q_SIGNALS:
    // The diagram was replaced by another (New, Open); the old one is about to go.
    void diagramReplaced(CDiagram *diagram);
    void blockChanged(CBlock *block);
    // The port values of blocks changed, and of no other block.
    void valuesChanged(const QList<CBlock *> &blocks);
    void fileNameChanged(const QString &fileName);

private:
    void replaceDiagram(std::unique_ptr<CDiagram> diagram, const QString &fileName);

    const CBlockRegistry &m_registry;
    std::unique_ptr<CDiagram> m_diagram;
    QUndoStack *m_undoStack;
    QString m_fileName;
};

#endif // CEDITORDOCUMENT_H
