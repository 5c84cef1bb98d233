/*
 * Keeps name and pointer pairs in insertion order; indexed access passes through Check first, and
 * the pointers are never freed here.
 */
#include "StringList.h"

#include "Exception.h"

int TStringList::AddObject(const std::string& name, void* object)
{
    FItems.push_back({name, object});
    return Count() - 1;
}

void TStringList::Check(int index) const
{
    // Negative values must stop here: the callers cast to size_t, which would turn -1 into a huge
    // index.
    if (index < 0 || index >= Count())
        throw Exception(Format("List index out of bounds (%d)", index));
}

const std::string& TStringList::Strings(int index) const
{
    Check(index);
    return FItems[static_cast<size_t>(index)].name;
}

void* TStringList::Objects(int index) const
{
    Check(index);
    return FItems[static_cast<size_t>(index)].object;
}

void TStringList::SetObject(int index, void* object)
{
    Check(index);
    FItems[static_cast<size_t>(index)].object = object;
}
