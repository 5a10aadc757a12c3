/*
 * Keeps the single IopLink, copied in whole; its pointers are null until then.
 */
#include "guest/iop_link.h"

namespace ps2host {
namespace {

IopLink gLink;

}  // namespace

const IopLink& TheIopLink() { return gLink; }

void InstallIopLink(const IopLink& link) { gLink = link; }

}  // namespace ps2host
