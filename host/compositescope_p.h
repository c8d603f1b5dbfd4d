// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef COMPOSITESCOPE_P_H
#define COMPOSITESCOPE_P_H

#include <QString>
#include <QStringList>

class CBlock;
class CBlockRegistry;
class CCompositeTypes;

// The composite types that a diagram file being read may place: those of its "types",
// while its blocks are read, and, inside a type's definition, the Inlets and Outlets too.
// The reader of diagram files knows nothing of composites but asks here for the types no
// plug-in offers; a scope lasts for one read, and reads nest as definitions do.
namespace CompositeScope {

class Guard {
public:
    // A null \a types opens no scope, so that an enclosing one stays in force.
    Guard(const CCompositeTypes *types, bool inside);
    ~Guard();
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

private:
    bool m_open;
};

// The property of a diagram that CCompositeTypes::setInside() made a composite's inside.
inline constexpr char insideName[] = "__composite_inside";

// Whether a scope is open.
bool active();
// Whether the open scope, or the composite types of \a registry's folders, place blocks
// of \a type.
bool offers(const QString &type, const CBlockRegistry &registry);
// A new block of \a type, which offers() accepted; null with \a error when it fails.
CBlock *newBlock(
    const QString &type, const CBlockRegistry &registry, QString *error, QStringList *warnings);

} // namespace CompositeScope

#endif // COMPOSITESCOPE_P_H
