// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// The floor of a diagram's tick, for every benchmark of a tick to measure against.
#ifndef FLOORPLAN_H
#define FLOORPLAN_H

#include <CBlock.h>
#include <CDiagram.h>

#include <QHash>
#include <QMetaClassInfo>

#include <vector>

// The floor of a tick: the order and the resolved port positions, computed beforehand;
// the copies into a block that is no feedthrough come after every block has run.
struct FloorPlan {
    struct Copy {
        CBlock *from;
        int out;
        int in;
    };
    struct Step {
        CBlock *block;
        int firstCopy;
        int endCopy;
    };
    std::vector<Step> steps;
    std::vector<Step> held;
    std::vector<Copy> copies;

    explicit FloorPlan(CDiagram &diagram)
    {
        QHash<QUuid, std::vector<CLink>> into;
        for (const CLink &link : diagram.links())
            into[link.to].push_back(link);
        for (CBlock *block : diagram.executionOrder()) {
            const int first = int(copies.size());
            for (const CLink &link : into.value(block->getUuid())) {
                CBlock *from = diagram.block(link.from);
                copies.push_back(
                    { from, from->getOutPortIndex(link.out), block->getInPortIndex(link.in) });
            }
            const QMetaObject *meta = block->metaObject();
            const int marker = meta->indexOfClassInfo("feedthrough");
            if (marker >= 0 && qstrcmp(meta->classInfo(marker).value(), "false") == 0) {
                steps.push_back({ block, first, first });
                held.push_back({ block, first, int(copies.size()) });
            } else {
                steps.push_back({ block, first, int(copies.size()) });
            }
        }
    }

    void copyInto(const Step &step) const
    {
        for (int c = step.firstCopy; c < step.endCopy; ++c) {
            const Copy &copy = copies[size_t(c)];
            step.block->setInPortValue(copy.in, copy.from->getOutPortValue(copy.out));
        }
    }

    void tick() const
    {
        for (const Step &step : steps) {
            copyInto(step);
            step.block->execute();
        }
        for (const Step &step : held)
            copyInto(step);
    }
};

#endif // FLOORPLAN_H
