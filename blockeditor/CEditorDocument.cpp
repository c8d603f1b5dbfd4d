// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include "CEditorDocument.h"

#include <CDiagram.h>
#include <CDiagramFile.h>

#include <QUndoStack>

CEditorDocument::CEditorDocument(const CBlockRegistry &registry, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_diagram(std::make_unique<CDiagram>())
    , m_undoStack(new QUndoStack(this))
{
}

// The commands refer to blocks of the diagram, so they go first.
CEditorDocument::~CEditorDocument()
{
    m_undoStack->clear();
}

CDiagram *CEditorDocument::diagram() const
{
    return m_diagram.get();
}

const CBlockRegistry &CEditorDocument::registry() const
{
    return m_registry;
}

QUndoStack *CEditorDocument::undoStack() const
{
    return m_undoStack;
}

QString CEditorDocument::fileName() const
{
    return m_fileName;
}

bool CEditorDocument::isModified() const
{
    return !m_undoStack->isClean();
}

void CEditorDocument::newDiagram()
{
    replaceDiagram(std::make_unique<CDiagram>(), QString());
}

bool CEditorDocument::load(const QString &fileName, QString *error, QStringList *warnings)
{
    // Loaded into a diagram of its own, so that a refused file leaves the open one alone
    // whatever the loader does to the diagram it is given.
    auto diagram = std::make_unique<CDiagram>();
    if (!CDiagramFile::load(fileName, *diagram, m_registry, error, warnings))
        return false;
    replaceDiagram(std::move(diagram), fileName);
    return true;
}

bool CEditorDocument::save(const QString &fileName, QString *error)
{
    if (!CDiagramFile::save(*m_diagram, fileName, error))
        return false;
    m_undoStack->setClean();
    if (m_fileName != fileName) {
        m_fileName = fileName;
        Q_EMIT fileNameChanged(m_fileName);
    }
    return true;
}

void CEditorDocument::announceBlockChanged(CBlock *block)
{
    Q_EMIT blockChanged(block);
}

void CEditorDocument::announceValuesChanged(const QList<CBlock *> &blocks)
{
    if (!blocks.isEmpty())
        Q_EMIT valuesChanged(blocks);
}

void CEditorDocument::replaceDiagram(std::unique_ptr<CDiagram> diagram, const QString &fileName)
{
    m_undoStack->clear();
    std::unique_ptr<CDiagram> old = std::move(m_diagram);
    m_diagram = std::move(diagram);
    Q_EMIT diagramReplaced(m_diagram.get());
    old.reset();
    m_fileName = fileName;
    Q_EMIT fileNameChanged(m_fileName);
}
