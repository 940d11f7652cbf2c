// The XML credentials reader: expat's events, each judged at its start offset. A root `credentials`
// holds `credential` elements whose attribute `key` names the entry and whose text is its value.
#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "core/configurators/credentials.h"

namespace configurators::credentials {

using errors::CredentialsFileReason;

namespace {

// Expat calls the static handlers, which reach this object through the user data pointer and move
// where_ from Outside to Root to Credential and back. The text and the wanted keys are borrowed,
// so both must outlive the reader.
class XmlReader {
 public:
  XmlReader(std::string_view text, const Wanted& wanted) : text_(text), map_(wanted) {}

  Read run() {
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> owner(XML_ParserCreate("UTF-8"), XML_ParserFree);
    parser_ = owner.get();
    // XML_Parse takes its length as an int, so a longer text is refused before the cast below
    // could cut it.
    if (!parser_ || text_.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(reject_at(text_, 0, CredentialsFileReason::Syntax));
    XML_SetUserData(parser_, this);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(parser_, &XmlReader::on_start, &XmlReader::on_end);
    XML_SetCharacterDataHandler(parser_, &XmlReader::on_text);
    XML_SetCdataSectionHandler(parser_, &XmlReader::on_cdata_start, &XmlReader::on_cdata_end);
    XML_SetStartDoctypeDeclHandler(parser_, &XmlReader::on_doctype);
    XML_SetEntityDeclHandler(parser_, &XmlReader::on_entity_decl);

    const XML_Status status = XML_Parse(parser_, text_.data(), static_cast<int>(text_.size()), XML_TRUE);
    // Checked before the status, because stopping the parser makes XML_Parse fail too: a NotFlat
    // or DuplicateKey refusal would otherwise come out as Syntax.
    if (rejection_) return std::unexpected(*rejection_);
    if (status != XML_STATUS_OK) {
      const XML_Index index = XML_GetCurrentByteIndex(parser_);
      const std::size_t offset = index < 0 ? text_.size() : static_cast<std::size_t>(index);
      switch (XML_GetErrorCode(parser_)) {
        // A second root, or text after the root.
        case XML_ERROR_JUNK_AFTER_DOC_ELEMENT: return std::unexpected(reject_at(text_, offset, CredentialsFileReason::NotFlat));
        // Expat gives this code both for a text without a root and for one that ends inside it.
        // root_started_ tells them apart: a lone comment is NotFlat, an unclosed root is Syntax.
        case XML_ERROR_NO_ELEMENTS:
          if (!root_started_) return std::unexpected(reject_at(text_, text_.size(), CredentialsFileReason::NotFlat));
          return std::unexpected(reject_at(text_, text_.size(), CredentialsFileReason::Syntax));
        default: return std::unexpected(reject_at(text_, offset, CredentialsFileReason::Syntax));
      }
    }
    if (!root_read_) return std::unexpected(reject_at(text_, text_.size(), CredentialsFileReason::NotFlat));
    return std::move(out_);
  }

 private:
  enum class Where : std::uint8_t { Outside, Root, Credential };

  std::string_view text_;
  RootMap map_;
  Flat out_;
  XML_Parser parser_ = nullptr;
  std::optional<Rejection> rejection_;
  Where where_ = Where::Outside;
  bool root_started_ = false;
  bool root_read_ = false;
  bool skip_end_ = false;  // the end event of a self-closing tag already handled at its start
  bool in_cdata_ = false;
  std::string key_;
  // Kept from the start tag because the key is recorded at the end tag, when expat's offset has
  // moved on.
  std::size_t element_start_ = 0;
  std::string value_;

  static XmlReader& self(void* data) { return *static_cast<XmlReader*>(data); }

  std::size_t offset() const {
    const XML_Index index = XML_GetCurrentByteIndex(parser_);
    return index < 0 ? text_.size() : static_cast<std::size_t>(index);
  }

  // Stops at the first rejection; events expat still delivers afterwards are ignored.
  void reject(std::size_t at, CredentialsFileReason reason, std::optional<std::string> key = std::nullopt) {
    if (rejection_) return;
    rejection_ = reject_at(text_, at, reason, std::move(key));
    XML_StopParser(parser_, XML_FALSE);
  }

  // Expat reports a self-closing tag as a start and then an end, with no flag to mark it, so the
  // event's own bytes are examined.
  bool self_closing() const {
    const int count = XML_GetCurrentByteCount(parser_);
    if (count < 2) return false;
    return text_.substr(offset(), static_cast<std::size_t>(count)).ends_with("/>");
  }

  // Keys that are not wanted come through here as well, since RootMap refuses their repeats too;
  // named then leaves the key out of the rejection.
  void record(std::string key, std::string value, std::size_t at) {
    switch (map_.enter(key)) {
      case RootMap::Slot::Repeated: reject(at, CredentialsFileReason::DuplicateKey, map_.named(key)); return;
      case RootMap::Slot::Wanted: out_.emplace(std::move(key), std::move(value)); return;
      case RootMap::Slot::Ignored: return;
    }
  }

  static void on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    XmlReader& r = self(data);
    if (r.rejection_) return;
    const std::size_t at = r.offset();
    const std::string_view tag = name;
    const bool closed = r.self_closing();
    if (tag == "credentials" && r.where_ == Where::Outside && !r.root_read_) {
      r.root_started_ = true;
      if (closed) {
        r.root_read_ = true;
        r.skip_end_ = true;
      } else {
        r.where_ = Where::Root;
      }
      return;
    }
    // Inside a credential where_ is Credential, so a nested element fails here whatever its name.
    if (tag != "credential" || r.where_ != Where::Root) return r.reject(at, CredentialsFileReason::NotFlat);
    const XML_Char* key = nullptr;
    // atts alternates names and values and ends with a null pointer, hence the step of two.
    for (const XML_Char** a = atts; *a; a += 2) {
      if (std::string_view(a[0]) == "key") {
        key = a[1];
        break;
      }
    }
    if (!key) return r.reject(at, CredentialsFileReason::NotFlat);
    if (closed) {
      // where_ stays Root, so without this flag the end event that follows would be taken for the
      // end of the root.
      r.skip_end_ = true;
      r.record(key, {}, at);
      return;
    }
    r.where_ = Where::Credential;
    r.key_ = key;
    r.element_start_ = at;
    r.value_.clear();
  }

  static void on_end(void* data, const XML_Char*) {
    XmlReader& r = self(data);
    if (r.rejection_) return;
    if (r.skip_end_) {
      r.skip_end_ = false;
      return;
    }
    if (r.where_ == Where::Credential) {
      r.where_ = Where::Root;
      r.record(std::move(r.key_), std::move(r.value_), r.element_start_);
    } else if (r.where_ == Where::Root) {
      r.where_ = Where::Outside;
      r.root_read_ = true;
    } else {
      r.reject(r.offset(), CredentialsFileReason::Syntax);
    }
  }

  // Expat may deliver one text in several pieces, so a credential's value is appended to: one, a
  // comment and two give onetwo. Outside a credential, plain white space between elements is let
  // through.
  static void on_text(void* data, const XML_Char* s, int len) {
    XmlReader& r = self(data);
    if (r.rejection_) return;
    const std::string_view piece(s, static_cast<std::size_t>(len));
    if (r.where_ == Where::Credential) {
      r.value_.append(piece);
      return;
    }
    const std::size_t at = r.offset();
    // A reference outside a credential is refused even when it stands for white space.
    const bool reference = !r.in_cdata_ && at < r.text_.size() && r.text_[at] == '&';
    if (reference || piece.find_first_not_of(" \t\r\n") != std::string_view::npos)
      r.reject(at, CredentialsFileReason::NotFlat);
  }

  static void on_cdata_start(void* data) {
    XmlReader& r = self(data);
    if (r.rejection_) return;
    if (r.where_ != Where::Credential) return r.reject(r.offset(), CredentialsFileReason::NotFlat);
    r.in_cdata_ = true;
  }

  static void on_cdata_end(void* data) { self(data).in_cdata_ = false; }

  // A document type declaration is refused at its start, before anything in it is read.
  // expat reports it once its name and external id are read: the event starts at "<!DOCTYPE".
  static void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    XmlReader& r = self(data);
    const std::size_t at = r.offset();
    // Looks back from the event for the start of the declaration. When the event already stands at
    // that start, the prefix holds just its first character, and the event's own offset serves
    // instead.
    const std::size_t start = r.text_.substr(0, std::min(at + 1, r.text_.size())).rfind("<!DOCTYPE");
    r.reject(start == std::string_view::npos ? at : start, CredentialsFileReason::NotFlat);
  }

  static void on_entity_decl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                             const XML_Char*, const XML_Char*, const XML_Char*) {
    XmlReader& r = self(data);
    r.reject(r.offset(), CredentialsFileReason::NotFlat);
  }
};

}  // namespace

// Each call builds a fresh reader for a single parse, and the result owns its strings, so it does
// not depend on text afterwards.
Read read_xml(std::string_view text, const Wanted& wanted) { return XmlReader(text, wanted).run(); }

}  // namespace configurators::credentials
