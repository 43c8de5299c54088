/*
 * Stores parser options in an XML document by rewriting it with a processing instruction that
 * carries them. WriteParserOptions reduces the option texts to what can be quoted, opens the
 * document's prolog, recodes the texts into the document's encoding and picks one of three placing
 * functions. RewriteDocument runs the chosen one over the input, where skipped bytes are copied
 * through and the instruction is inserted between them.
 */
#include "document/xml/parser_instruction.h"

#include <utility>

#include "document/markup/recode.h"

namespace qmv {
namespace {

constexpr uint32_t kMarkInstructionWithoutTarget = 2070;

// Reduces each text to what can stand between double quotes. False when no option is left.
[[nodiscard]] bool UnquoteOptions(ZKS_XMLParserOptions& options) {
  bool hasOption = options.filterCData != kCDataVerbatim;
  for (const XMLTextOption& option : kXMLTextOptions) {
    std::string& text = options.*option.field;
    // A text of quotes alone is erased whole, since the search then gives npos. The next line cuts
    // at the first quote left, so ""a;b"c becomes a;b.
    text.erase(0, text.find_first_not_of('"'));
    text.resize(std::min(text.find('"'), text.size()));
    hasOption = hasOption || !text.empty();
  }
  return hasOption;
}

std::string FormatInstruction(const ZKS_XMLParserOptions& options) {
  std::string instruction = "<" + std::string(kParserInstruction);
  const auto add = [&](std::string_view name, std::string_view value) {
    if (!value.empty()) instruction.append(" ").append(name).append("=\"").append(value).append("\"");
  };
  for (const XMLTextOption& option : kXMLTextOptions) add(option.name, options.*option.field);
  // A mode beyond the name table is written under the name for kCDataFiltered, so the index stays
  // inside the table.
  if (const uint32_t mode = options.filterCData; mode != kCDataVerbatim)
    add(kFilterCDataOption, kCDataModeNames[mode < std::size(kCDataModeNames) ? mode : uint32_t{kCDataFiltered}]);
  return instruction + "?>";
}

void ReplaceInstruction(DocumentInput& input, const ZKS_XMLParseCtx& context, std::string_view instruction,
                        std::string_view) {
  input.Skip(context.instructionOffset);
  input.Insert(instruction);
  // Without an echo the old instruction is read but not copied. The echo must be back before the
  // rest of the document follows.
  ZKS_ByteIO* copy = std::exchange(input.echo, nullptr);
  input.Skip(context.instructionLength);
  input.echo = copy;
}

// How the document's first line ends: "\r\n" when the end holds a CR, "\n", or not at all. Null after a read error.
[[nodiscard]] const char* FirstLineEnd(DocumentSource source) {
  DocumentInput input;
  if (!input.Open(source)) return nullptr;
  int byte = 0;
  while ((byte = input.Take()) >= 0 && byte != '\r' && byte != '\n') continue;
  return input.failed() ? nullptr : byte == '\r' ? "\r\n" : byte == '\n' ? "\n" : "";
}

// On a line of its own that ends like the document's first, and behind the byte-order mark, which must stay first.
void InsertAtStart(DocumentInput& input, const ZKS_XMLParseCtx& context, std::string_view instruction,
                   std::string_view lineEnd) {
  input.Skip(context.signatureLength);
  input.Insert(instruction);
  input.Insert(lineEnd);
}

void InsertAfterProlog(DocumentInput& input, const ZKS_XMLParseCtx& context, std::string_view instruction,
                       std::string_view) {
  // The instruction goes on the line behind the prolog. If the prolog ends at offset 40 with
  // "\r\n" behind it, the position becomes 42, past prologEnd, and a line feed follows the
  // instruction; if markup follows at once, none is added.
  input.Skip(context.prologEnd);
  while (input.Peek() == '\r') input.Skip(1);
  if (input.Peek() == '\n') input.Skip(1);
  input.Insert(instruction);
  if (input.hasSeenCR()) input.Insert("\r");
  if (input.position().offset > context.prologEnd) input.Insert("\n");
}

}  // namespace

Rewrite WriteParserOptions(DocumentSource source, ZKS_XMLParserOptions options, uint32_t optionsCharset, bool overwrite,
                           const char* target) {
  if (!UnquoteOptions(options)) return Rewrite::kNotNeeded;
  target = RewriteTarget(source, target, kMarkInstructionWithoutTarget);
  const XMLParseCtxPtr context = target ? OpenXMLFilterCtx(source) : nullptr;
  if (!context) return Rewrite::kFailed;
  if (context->instructionLength > 0 && !overwrite) return Rewrite::kNotNeeded;

  // The texts are recoded before RewriteDocument runs, so a text that fails here stops the call
  // with no instruction written.
  for (const XMLTextOption& option : kXMLTextOptions) {
    if (!RecodeForDocument(options.*option.field, optionsCharset, context->charset, context->codePage,
                           option.maxLength))
      return OutcomeOfFailedRecoding();
  }
  const auto place = context->instructionLength > 0 ? ReplaceInstruction
                     : context->prologEnd > 0       ? InsertAfterProlog
                                                    : InsertAtStart;
  // Null stands for a read error alone: the other two placings ignore the line end and are given
  // an empty one.
  const char* lineEnd = place == InsertAtStart ? FirstLineEnd(source) : "";
  const bool isWritten = lineEnd && RewriteDocument(source, target, [&](DocumentInput& input) {
                           place(input, *context, FormatInstruction(options), lineEnd);
                           return true;
                         });
  return isWritten ? Rewrite::kWritten : Rewrite::kFailed;
}

}  // namespace qmv
