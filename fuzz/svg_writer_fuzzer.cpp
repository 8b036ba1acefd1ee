// The piano roll of any timeline and title, read back by libxml2: every
// document is well-formed XML without an error or a warning (every title's
// bytes, however far from text), its root the SVG element, with a note bar
// for every sounding stretch.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "simulated_sound.h"
#include "sound/svg_writer.h"
#include "timeline_input.h"

namespace zorvelin::fuzzing {
namespace {

bool Named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The <rect class="note"> elements at or below `node`.
std::size_t NoteBars(const xmlNode* node) {
  std::size_t bars = 0;
  for (const xmlNode* at = node; at != nullptr; at = at->next) {
    if (Named(at, "rect")) {
      xmlChar* kind = xmlGetProp(at, reinterpret_cast<const xmlChar*>("class"));
      bars += kind != nullptr &&
              std::strcmp(reinterpret_cast<const char*>(kind), "note") == 0;
      xmlFree(kind);
    }
    bars += NoteBars(at->children);
  }
  return bars;
}

}  // namespace
}  // namespace zorvelin::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zorvelin;
  using namespace zorvelin::fuzzing;
  // Stretches of at most 3.5 s, so that a long input is a picture of
  // minutes, not of days.
  const TimelineInput input = ReadTimelineInput(data, size, 2048);
  const std::string svg = PianoRoll(input.timeline, input.title);
  if (!svg.starts_with(PianoRollStart())) {
    Fail("the piano roll does not begin with its first bytes");
  }
  xmlResetLastError();
  xmlDocPtr document = xmlReadMemory(
      svg.data(), static_cast<int>(svg.size()), "roll.svg", nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (document == nullptr || xmlGetLastError() != nullptr) {
    const xmlError* error = xmlGetLastError();
    std::fprintf(stderr, "libxml2: %s",
                 error != nullptr ? error->message : "no document\n");
    Fail("the piano roll is not well-formed XML");
  }
  const xmlNode* root = xmlDocGetRootElement(document);
  if (root == nullptr || !Named(root, "svg") || root->ns == nullptr ||
      std::strcmp(reinterpret_cast<const char*>(root->ns->href),
                  "http://www.w3.org/2000/svg") != 0) {
    Fail("the piano roll's root is not the SVG element");
  }
  std::size_t sounding = 0;
  for (const Stretch& stretch : input.timeline.stretches) {
    sounding += stretch.midi_note().has_value();
  }
  if (NoteBars(root) < sounding) {
    Fail("a sounding stretch has no bar");
  }
  xmlFreeDoc(document);
  return 0;
}
