// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CCOMPOSITENAVIGATOR_H
#define CCOMPOSITENAVIGATOR_H

#include <CDiagram.h>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <vector>

class CBlock;
class CCompositeBlock;
class CEditorDocument;
class QHBoxLayout;

// Which level of a diagram the canvas shows: the top diagram, or the inside of a
// composite block placed in it, or in another's inside, to any depth.
//
// An inside is shown as it is: the inner blocks of that very instance, so that their port
// values after each tick of the top diagram are that instance's. It has a document of its
// own, whose commands the canvas and the panels push as they do at the top; each such
// edit is turned into an edit of the type, one step of the top diagram's history, which
// every instance follows. The instance is then made anew, and the same path of instances,
// by uuid, is shown again.
class CCompositeNavigator : public QObject {
    Q_OBJECT

public:
    explicit CCompositeNavigator(CEditorDocument *document, QObject *parent = nullptr);
    ~CCompositeNavigator() override;

    // The document of the top diagram, and that of the level shown.
    CEditorDocument *document() const { return m_document; }
    CEditorDocument *shownDocument() const;
    // The instances whose inside is shown, outermost first; empty at the top.
    QList<CCompositeBlock *> path() const;
    int depth() const { return int(m_path.size()); }
    // The uuids of the path, as a key for what the view remembers of each level.
    QString pathKey() const;
    // The type whose inside is shown; empty at the top.
    QString shownType() const;
    // The definition of type that the top diagram places: its own or a folder's.
    QJsonObject definition(const QString &type) const;

    // Shows the inside of block, a composite of the level shown; false for another block.
    bool open(CBlock *block);
    void goUp();
    // Shows the level of depth, 0 for the top; deeper levels are left.
    void goToDepth(int depth);

Q_SIGNALS:
    // The level shown is about to change, and has changed; a level made anew after an
    // edit of its type changes too.
    void levelAboutToChange();
    void levelChanged();
    // What an edit inside could not do, or dropped, for a person to read.
    void message(const QString &text);

private:
    void show(const QList<QUuid> &uuids);
    void watch();
    void detach();
    void resolve();
    void insideEdited();
    void tickShown();
    void snapshot();

    CEditorDocument *m_document;
    CEditorDocument *m_inside;
    // Shown while an instance of the path is made anew.
    CDiagram m_empty;
    QList<QUuid> m_uuids;
    QList<QPointer<CCompositeBlock>> m_path;
    bool m_detached = false;
    bool m_handling = false;
    std::vector<QMetaObject::Connection> m_watches;
    QMetaObject::Connection m_ticks;
    // The port values of the blocks shown inside, as the canvas last drew them.
    QHash<const CBlock *, std::vector<QString>> m_values;
};

// The path of the level shown, above the canvas: the file's name, then each instance's
// name, each a button that goes back to that level.
class CBreadcrumbBar : public QWidget {
    Q_OBJECT

public:
    explicit CBreadcrumbBar(QWidget *parent = nullptr);
    // The names of the levels, the top first; the last is the one shown.
    void setParts(const QStringList &parts);
    QStringList parts() const { return m_parts; }
    // The button of the level of depth; null when there is none.
    QWidget *partButton(int depth) const;

Q_SIGNALS:
    void depthClicked(int depth);

private:
    QHBoxLayout *m_layout;
    QStringList m_parts;
    QList<QWidget *> m_widgets;
    QList<QWidget *> m_buttons;
};

#endif // CCOMPOSITENAVIGATOR_H
