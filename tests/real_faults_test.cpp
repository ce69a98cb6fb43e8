// The real program whose configuration file cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/binary_folder.h"
#include "support/lock_holder.h"

namespace brumalog::testing {
namespace {

// A configuration file that is there but cannot be read makes a first run;
// with no terminal to ask on, the run says what is wrong with that file and
// writes nothing.
TEST(RealFaults, AConfigurationFileThatCannotBeReadIsNamedWithItsFault) {
  enum class Fault { kLocked, kUnreadable, kDirectory };
  struct Case {
    const char* what;
    Fault fault;
    const char* meaning;
  };
  const Case cases[] = {
      {"held locked by a writer", Fault::kLocked, "Resource temporarily unavailable"},
      {"no read permission", Fault::kUnreadable, "Permission denied"},
      {"a directory", Fault::kDirectory, "Is a directory"},
  };
  for (const Case& c : cases) {
    BinaryFolder folder;
    const std::string config = folder.File("AL_Config.txt");
    if (c.fault == Fault::kDirectory) {
      ASSERT_EQ(mkdir(config.c_str(), 0755), 0);
    } else {
      folder.Configure("127.0.0.1\r\n");
    }
    // Taken while the test may still read the file: an ordinary user could
    // not read it once its read permission is gone.
    auto before = folder.Contents();
    if (c.fault == Fault::kUnreadable) {
      ASSERT_EQ(chmod(config.c_str(), 0200), 0);
    }
    ProcessResult r;
    if (c.fault == Fault::kLocked) {
      LockHolder lock(config);
      ASSERT_TRUE(lock.locked());
      r = folder.Run();
    } else {
      // In a user namespace of its own, even root is held to the owner's
      // permission bits.
      ProcessOptions options;
      options.cwd = "/";
      std::vector<std::string> argv = {"/usr/bin/unshare", "--user", "--"};
      for (std::string& word : OwnProgram({folder.Program()})) argv.push_back(std::move(word));
      r = RunProcess(argv, options);
    }
    EXPECT_EQ(r.exit_code, 2) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "Brumalog : le fichier " + config + " existe mais ne peut pas etre lu (" +
                         c.meaning +
                         "). Rendez-le lisible, ou remplacez-le par un fichier dont la premiere "
                         "ligne est l'adresse du capteur\n")
        << c.what;
    if (c.fault == Fault::kUnreadable) {
      ASSERT_EQ(chmod(config.c_str(), 0600), 0);
    }
    EXPECT_EQ(folder.Contents(), before) << c.what;
  }
}

// Without the file, the line tells how to give the address.
TEST(RealFaults, AMissingConfigurationFileAsksForTheAddress) {
  BinaryFolder folder;
  ProcessResult r = folder.Run();
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "Brumalog : adresse du capteur inconnue. Lancez le programme une fois depuis un "
            "terminal pour la donner, ou ecrivez-la seule sur la premiere ligne de " +
                folder.File("AL_Config.txt") + "\n");
  EXPECT_EQ(folder.Contents(), (std::map<std::string, std::string>{}));
}

}  // namespace
}  // namespace brumalog::testing
