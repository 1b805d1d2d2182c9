#include "bundle/tar_writer.h"

#include "support/quote.h"

namespace nimb {

Status TarWriter::endEntry() {
  if (remaining_ > 0) {
    return errorf("tar: {} ended {} bytes short of its recorded size {}",
                  quote(name_), remaining_, size_);
  }
  size_t tail = static_cast<size_t>(size_ % static_cast<int64_t>(kTarBlock));
  size_ = 0;
  if (tail == 0) return Status();
  std::string pad(kTarBlock - tail, '\0');
  return out_.write(pad.data(), pad.size());
}

Status TarWriter::writeHeader(const TarHeader& h) {
  if (closed_) return errorf("tar: write after close");
  NIMB_TRY(endEntry());
  Expected<std::string> hdr = encodeTarHeader(h);
  NIMB_TRY(hdr);
  NIMB_TRY(out_.write(hdr->data(), hdr->size()));
  name_ = h.name;
  size_ = h.type == TarType::Regular ? h.size : 0;
  remaining_ = size_;
  return Status();
}

Status TarWriter::write(const char* data, size_t n) {
  if (static_cast<int64_t>(n) > remaining_) {
    return errorf("tar: {} grew beyond its recorded size {}", quote(name_), size_);
  }
  remaining_ -= static_cast<int64_t>(n);
  return out_.write(data, n);
}

Status TarWriter::close() {
  if (closed_) return Status();
  NIMB_TRY(endEntry());
  closed_ = true;
  std::string end(2 * kTarBlock, '\0');
  return out_.write(end.data(), end.size());
}

}  // namespace nimb
