#pragma once

#include <cstddef>

// Whether size bytes at address can be read without a fault. On its way in,
// a call's arguments are read before the adapter has checked them: a
// pointer or count an application got wrong must not fault here.
bool Readable(const void* address, std::size_t size) noexcept;
