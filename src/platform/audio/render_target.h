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
    ".wav, .flac, .ogg, .mid, .svg, .json, .grub or .html";

// The extension of the last name in `path`, in lower case ("wav" for
// "Song.WAV"); empty when that name has no dot.
std::string RenderExtension(const std::string& path);

// One render's file. Every write goes through here, so a failure is seen
// with its errno; after the first one nothing more is written. Written by
// one thread (the run's); Abandon and InPlace may come from another (the
// signal thread) at any moment, and the commit point, where the file takes
// the target's place, is one step between them: a signal before it finds
// the target as it was, a signal after it finds the render in place.
class RenderTarget {
 public:
  // Checks `path` and makes the new file in its folder, mode 0666 less the
  // umask, or opens /dev/null. A symbolic link is followed as the kernel's
  // protected-links rule follows it whatever the system's setting (in a
  // sticky folder anyone may write to, only a link of the caller's or of the
  // folder's owner), and the file it leads to is the one replaced; its name
  // must have the extension of `path`. An existing target must be writable
  // by the caller's effective ids, as for the shell's `>`. The folder is
  // held by a descriptor, so a folder moved meanwhile gets the render where
  // it is now. The file has no name (O_TMPFILE), so a run that is killed
  // leaves nothing; where the file system has no unnamed files it has a
  // short hidden name of our own (O_EXCL), checked by its inode before it
  // replaces the target. Refused, null with the reason: a directory, a
  // FIFO, device or socket other than /dev/null, a link not followed, a
  // target not writable, a folder where no file can be made, and, when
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
  // Whether the render goes straight to /dev/null.
  bool WritesStraight() const { return folder_ < 0; }
  // The first errno of a failed write, seek, sync or close; 0 so far.
  int error() const { return error_; }
  // Remembers `err` as the failure when it is the first.
  void Fail(int err);
  // Writes all of `size` bytes unless an earlier write failed; the count
  // written.
  std::size_t Write(const void* bytes, std::size_t size);
  // Starts the render again in a new file beside the first, whose
  // descriptor is returned for reading back (the caller closes it); -1
  // with the failure remembered when no new file can be made, or when the
  // render has been abandoned. For a format the render outgrows.
  int StartAgain();

  // Puts the render in place: flushes it to the disk, then, unless it has
  // been abandoned meanwhile, links it in as the target (or under a hidden
  // name renamed over the target) and closes it. Empty when done; otherwise
  // the one line that says why not (`failure` first, a failure of the
  // writer's own, then the target's), and nothing of the new file is left,
  // the target as it was. Run's thread.
  std::string Complete(const std::string& failure);
  // The run is ending by a signal: nothing of the new file is left, unless
  // it is in place already. Any thread; it never waits for the disk.
  void Abandon();
  // Whether the render has taken the target's place. Any thread.
  bool InPlace();

 private:
  enum class State { kMaking, kAbandoned, kInPlace, kLeft };

  RenderTarget(int fd, std::string name);
  // Makes the new file in `folder_`; false with errno set.
  bool MakeFile();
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
  std::string name_;         // as the user gave it, for messages
  std::string folder_name_;  // the folder it is made in, for messages
  int folder_ = -1;          // the target's folder; -1 when writing straight
  std::string base_;         // the target's name in it
  bool unnamed_ = false;
  // Our file, by its inode, for the hidden name's check.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int error_ = 0;

  // The commit point: the state and the hidden name, between the run's
  // thread and a signal's Abandon. Held only while names change, never
  // while the disk is flushed.
  std::mutex commit_mutex_;
  State state_ = State::kMaking;
  std::string hidden_;  // our file's name in the folder, while it has one
};

// The end of one render: the run finishing it once, or a signal abandoning
// it at any moment; whichever passes the target's commit point first
// decides.
class RenderEnding {
 public:
  // Runs `complete` (empty when the render is in place, else the one line
  // that says why not) the first time; false with that line in `failure`.
  // Run's thread.
  bool Finish(const std::function<std::string()>& complete,
              std::string* failure);
  // Abandons `target` unless it is in place already. Any thread.
  void Abandon(RenderTarget& target) { target.Abandon(); }

 private:
  bool finished_ = false;
  std::string result_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_RENDER_TARGET_H_
