// Standard input, output and error as the programs need them: a descriptor
// among 0 to 2 that the program was started without is opened on /dev/null,
// so that no file the program opens later takes its number.
#ifndef ZORVELIN_DRIVER_STANDARD_DESCRIPTORS_H_
#define ZORVELIN_DRIVER_STANDARD_DESCRIPTORS_H_

namespace zorvelin {

// Call first in main, before anything opens a file.
void OpenMissingStandardDescriptors();

}  // namespace zorvelin

#endif  // ZORVELIN_DRIVER_STANDARD_DESCRIPTORS_H_
