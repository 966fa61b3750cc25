// Raw answers in a memory file, so the web-process extension can map them.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "base/unique_mapping.h"
#include "shell/bridge.h"

namespace brenvik::shell {

struct SharedBuffer::Impl {
  UniqueFd fd;
  UniqueMapping map;     // none for an empty buffer
  std::size_t size = 0;
};

Result<SharedBuffer> SharedBuffer::create(std::size_t size) {
  auto impl = std::make_shared<Impl>();
  impl->fd.reset(memfd_create("brenvik-raw", MFD_CLOEXEC));
  if (!impl->fd) return err("cannot create a shared buffer: " + system_error_text(errno));
  impl->size = size;
  if (size > 0) {
    if (ftruncate(impl->fd.get(), static_cast<off_t>(size)) != 0) {
      return err("cannot size a shared buffer: " + system_error_text(errno));
    }
    // Every byte is written at once by the caller: the pages are allocated and
    // mapped in two calls rather than faulted in one by one, which costs about
    // twice as much for a frame (a memory file cannot use huge pages here).
    (void)fallocate(impl->fd.get(), 0, 0, static_cast<off_t>(size));
    impl->map = UniqueMapping::map(size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, impl->fd.get());
    if (!impl->map) return err("cannot map a shared buffer: " + system_error_text(errno));
  }
  SharedBuffer b;
  b.impl_ = std::move(impl);
  return b;
}

Result<SharedBuffer> SharedBuffer::view_of_file(int fd, std::size_t size) {
  auto impl = std::make_shared<Impl>();
  impl->fd.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!impl->fd) return err("cannot share a buffer: " + system_error_text(errno));
  impl->size = size;
  if (size > 0) {
    // Not populated: the pages are resident in the file, and only the slow path
    // without the extension reads them here.
    impl->map = UniqueMapping::map(size, PROT_READ, MAP_SHARED, impl->fd.get());
    if (!impl->map) return err("cannot map a shared buffer: " + system_error_text(errno));
  }
  SharedBuffer b;
  b.impl_ = std::move(impl);
  return b;
}

Result<SharedBuffer> SharedBuffer::copy_of(const std::uint8_t* bytes, std::size_t size) {
  auto b = create(size);
  if (b && size) std::memcpy(b->data(), bytes, size);
  return b;
}

std::uint8_t* SharedBuffer::data() const { return impl_ ? impl_->map.bytes() : nullptr; }
std::size_t SharedBuffer::size() const { return impl_ ? impl_->size : 0; }
int SharedBuffer::fd() const { return impl_ ? impl_->fd.get() : -1; }

}  // namespace brenvik::shell
