// Where a render goes: a new file in the target's folder that no other
// process can name, put in the target's place only once complete and on the
// disk, or /dev/null written straight. Shared by every kind of file a render
// makes (sound files, MIDI, SVG, JSON).
#ifndef ZORVELIN_PLATFORM_AUDIO_RENDER_TARGET_H_
#define ZORVELIN_PLATFORM_AUDIO_RENDER_TARGET_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zorvelin {

// The extensions a render knows, as the refusal of any other names them.
inline constexpr const char* kRenderExtensions =
    ".wav, .flac, .ogg, .mid, .svg, .json or .html";

// The extension of the last name in `path`, in lower case ("wav" for
// "Song.WAV"); empty when that name has no dot.
std::string RenderExtension(const std::string& path);

// One render's file. Every write goes through here, so a failure is seen
// with its errno; after the first one nothing more is written. Used by one
// thread at a time (the backend's own lock keeps Complete and Abandon
// apart).
class RenderTarget {
 public:
  // Checks `path` and makes the new file in its folder, mode 0666 less the
  // umask (a symbolic link is followed to the file it names, which is the
  // one replaced), or opens /dev/null. The folder is held by a descriptor,
  // so a folder moved meanwhile gets the render where it is now. The file
  // has no name (O_TMPFILE), so a run that is killed leaves nothing; where
  // the file system has no unnamed files it has a short hidden name of our
  // own (O_EXCL), checked by its inode before it replaces the target.
  // Refused, null with the reason: a directory, a FIFO, device or socket
  // other than /dev/null, a folder where no file can be made, and, when
  // `extension_known` is false, any name but /dev/null's.
  static std::unique_ptr<RenderTarget> Open(const std::string& path,
                                            bool extension_known,
                                            std::string* reason);
  // A target never completed nor abandoned removes its new file.
  ~RenderTarget();
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;

  // The open descriptor, for a library that seeks and reads back.
  int fd() const { return fd_; }
  // The first errno of a failed write, seek, sync or close; 0 so far.
  int error() const { return error_; }
  // Remembers `err` as the failure when it is the first.
  void Fail(int err);
  // Writes all of `size` bytes unless an earlier write failed; the count
  // written.
  std::size_t Write(const void* bytes, std::size_t size);

  // Puts the render in place: flushes it to the disk, links it in as the
  // target (or under a hidden name renamed over the target) and closes it.
  // Empty when done; otherwise the one line that says why not (`failure`
  // first, a failure of the writer's own, then the target's), and nothing
  // of the new file is left, the target as it was.
  std::string Complete(const std::string& failure);
  // The run is ending by a signal: nothing of the new file is left.
  void Abandon();

 private:
  RenderTarget(int fd, std::string name);
  // Makes the new file in the folder of `target` (an absolute path); false
  // with the reason.
  bool Create(const std::string& target, std::string* reason);
  void Close();
  // Links the unnamed file in as `name`; false with errno set.
  bool Link(const std::string& name);
  // Whether the hidden name still names our file.
  bool HiddenIsOurs() const;
  // Removes the hidden name when it is still ours.
  void Discard();
  // Links or renames the complete file into the target's place; the
  // reason it could not be done, or empty.
  std::string PutInPlace();

  int fd_;
  std::string name_;  // as the user gave it, for messages
  int folder_ = -1;   // the target's folder; -1 when writing straight
  std::string base_;  // the target's name in it
  bool unnamed_ = false;
  std::string hidden_;  // our file's name in the folder, while it has one
  int error_ = 0;
  bool done_ = false;
};

// The end of one render, whichever comes first: the run finishing it or a
// signal abandoning it; the other then finds it ended. Safe between the
// run's thread and the signal thread.
class RenderEnding {
 public:
  // Runs `complete` (empty when the render is in place, else the one line
  // that says why not) unless the render has ended already; false with that
  // line, or with the abandon's, in `failure`.
  bool Finish(const std::function<std::string()>& complete,
              std::string* failure);
  // Abandons `target` unless the render has ended already.
  void Abandon(RenderTarget& target);

 private:
  std::mutex mutex_;
  bool ended_ = false;
  std::string result_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_RENDER_TARGET_H_
