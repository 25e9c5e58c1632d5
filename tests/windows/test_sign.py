"""Signed releases: tools/sign.sh signs the installer with Authenticode
(SHA-256) using a throw-away CA and code-signing certificate made here with
openssl; nothing of them outlives the run. The signed file verifies against
that CA and no other change, the same inputs sign to the same bytes, the
password stays out of every command line and output, and the unsigned build
is what it was. tools/release.sh builds and signs only a clean tree's last
commit: it runs in a throw-away git repository of its own, beside sign.sh,
whose stand-in project "builds" the installer under test.
"""
import os
import shutil
import subprocess
import time

import pytest

from windows.host_tools import tool

TOOLS = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
SIGN = os.path.join(TOOLS, "sign.sh")
PASSWORD = "correct horse battery staple 7f3a"
SIGNING_TIME = 1700000000  # 2023-11-14 22:13:20 UTC


def run(*command, env=None, check=True):
    return subprocess.run(list(command), capture_output=True, text=True, env=env, check=check,
                          stdin=subprocess.DEVNULL)


class Publisher:
    """A throw-away CA and a code-signing certificate it issued, as PKCS#12."""

    def __init__(self, folder):
        openssl = tool("openssl", "openssl")
        self.folder = folder
        self.ca = str(folder / "ca.crt")
        self.pkcs12 = str(folder / "publisher.p12")
        self.password_file = str(folder / "password")
        key, csr, cert, ca_key = (str(folder / name) for name in ("publisher.key", "publisher.csr",
                                                                  "publisher.crt", "ca.key"))
        extensions = folder / "code-signing.cnf"
        extensions.write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                              "extendedKeyUsage=codeSigning\n")
        with open(self.password_file, "w") as f:
            f.write(PASSWORD)
        run(openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", self.ca,
            "-subj", "/CN=Throw-away test CA", "-days", "2",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        run(openssl, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
            "-subj", "/CN=Throw-away test publisher")
        run(openssl, "x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", ca_key, "-CAcreateserial",
            "-out", cert, "-days", "2", "-extfile", str(extensions))
        run(openssl, "pkcs12", "-export", "-inkey", key, "-in", cert, "-certfile", self.ca, "-out", self.pkcs12,
            "-passout", "file:" + self.password_file)

    def sign(self, unsigned, signed, env_changes=None, password_file=None):
        env = dict(os.environ)
        env.pop("SOURCE_DATE_EPOCH", None)
        env.update(env_changes if env_changes is not None else {"SOURCE_DATE_EPOCH": str(SIGNING_TIME)})
        return run(SIGN, "--pkcs12", self.pkcs12, "--password-file", password_file or self.password_file,
                   str(unsigned), str(signed), env=env, check=False)


@pytest.fixture(scope="module")
def publisher(tmp_path_factory):
    tool("osslsigncode", "osslsigncode")
    return Publisher(tmp_path_factory.mktemp("publisher"))


def verify(publisher, path):
    return run("osslsigncode", "verify", "-in", str(path), "-CAfile", publisher.ca, check=False)


def signed_copy(publisher, installer, folder, name="signed.exe", **options):
    output = folder / name
    result = publisher.sign(installer, output, **options)
    assert result.returncode == 0, result.stderr
    return output


def verifies_against_the_ca(publisher, installer, tmp_path):
    result = verify(publisher, signed_copy(publisher, installer, tmp_path))
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Signature verification: ok" in result.stdout
    assert "Throw-away test publisher" in result.stdout
    assert "SHA256" in result.stdout.upper()


def a_changed_byte_fails(publisher, installer, tmp_path):
    signed = signed_copy(publisher, installer, tmp_path)
    data = bytearray(signed.read_bytes())
    middle = os.path.getsize(installer) // 2  # in the signed part, far from the signature
    data[middle] ^= 0x01
    signed.write_bytes(bytes(data))
    result = verify(publisher, signed)
    assert result.returncode != 0, "a file with a changed byte verified:\n" + result.stdout


def two_signings_are_identical(publisher, installer, tmp_path):
    first = signed_copy(publisher, installer, tmp_path, "first.exe")
    second = signed_copy(publisher, installer, tmp_path, "second.exe")
    assert first.read_bytes() == second.read_bytes()


def the_unsigned_build_stays_as_built(publisher, installer, tmp_path):
    with open(installer, "rb") as f:
        built = f.read()
    signed = signed_copy(publisher, installer, tmp_path)
    with open(installer, "rb") as f:
        assert f.read() == built, "signing changed its input"
    # Signing adds the signature and nothing else: taken off again, it leaves
    # the build's own bytes, so the unsigned build's reproducibility holds
    # for the signed file too.
    stripped = tmp_path / "stripped.exe"
    run("osslsigncode", "remove-signature", "-in", str(signed), "-out", str(stripped))
    assert stripped.read_bytes() == built


def time_is_source_date_epoch(publisher, installer, tmp_path):
    result = verify(publisher, signed_copy(publisher, installer, tmp_path))
    assert "Signing time: Nov 14 22:13:20 2023 GMT" in result.stdout, result.stdout


def time_is_the_last_commit_without_it(publisher, installer, tmp_path):
    commit = run("git", "-C", os.path.dirname(SIGN), "log", "-1", "--format=%ct", check=False)
    if commit.returncode != 0 or not commit.stdout.strip():
        pytest.skip("the tree is no git checkout: no last commit to take the time from")
    when = time.gmtime(int(commit.stdout))
    # As OpenSSL prints a time: the day of the month padded with a space.
    expected = "Signing time: %s %2d %s GMT" % (time.strftime("%b", when), when.tm_mday,
                                                time.strftime("%H:%M:%S %Y", when))
    result = verify(publisher, signed_copy(publisher, installer, tmp_path, env_changes={}))
    assert expected in result.stdout, result.stdout


def the_password_is_never_shown(publisher, installer, tmp_path):
    # osslsigncode's own command line, as a stand-in first on PATH sees it.
    stand_in = tmp_path / "bin" / "osslsigncode"
    stand_in.parent.mkdir()
    arguments = tmp_path / "arguments"
    stand_in.write_text('#!/bin/sh\nprintf "%%s\\n" "$@" > "%s"\nexit 1\n' % arguments)
    stand_in.chmod(0o755)
    shown = publisher.sign(installer, tmp_path / "not-signed.exe",
                           env_changes={"SOURCE_DATE_EPOCH": str(SIGNING_TIME),
                                        "PATH": str(stand_in.parent) + os.pathsep + os.environ["PATH"]})
    assert shown.returncode != 0
    assert arguments.exists(), "sign.sh did not run osslsigncode"
    assert PASSWORD not in arguments.read_text()
    assert "-readpass" in arguments.read_text().split()
    assert not (tmp_path / "not-signed.exe").exists(), "a failed signing left an output"
    # The real runs, right and wrong.
    wrong = tmp_path / "wrong-password"
    wrong.write_text(PASSWORD[::-1])
    for result in (publisher.sign(installer, tmp_path / "signed.exe"),
                   publisher.sign(installer, tmp_path / "refused.exe", password_file=str(wrong))):
        assert PASSWORD not in result.stdout + result.stderr
        assert PASSWORD[::-1] not in result.stdout + result.stderr
    assert not (tmp_path / "refused.exe").exists(), "a wrong password gave a signed file"


@pytest.mark.parametrize("check", [
    verifies_against_the_ca, a_changed_byte_fails, two_signings_are_identical, the_unsigned_build_stays_as_built,
    time_is_source_date_epoch, time_is_the_last_commit_without_it, the_password_is_never_shown,
], ids=lambda check: check.__name__)
def test_signing(publisher, installer, tmp_path, check):
    check(publisher, installer, tmp_path)


# --- tools/release.sh ---------------------------------------------------------------

# The stand-in for the project in the throw-away repository: its `windows`
# preset copies the installer under test into the build folder, runs what
# the environment's DURING_BUILD says, and notes the payloads it was given.
STAND_IN_PRESETS = """{"version": 3, "configurePresets": [{"name": "windows", "generator": "Unix Makefiles",
  "binaryDir": "${sourceDir}/build/windows"}]}
"""
STAND_IN_PROJECT = """cmake_minimum_required(VERSION 3.20)
project(stand_in NONE)
file(WRITE "${CMAKE_BINARY_DIR}/payloads" "${ZORP_APP_PAYLOAD}|${ZORP_ICON_PAYLOAD}")
add_custom_target(installer ALL
  COMMAND "${CMAKE_COMMAND}" -E copy "%s" "${CMAKE_BINARY_DIR}/ZORP2.2INS.exe"
  COMMAND sh -c "$ENV{DURING_BUILD}"
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" VERBATIM)
"""


def git(tree, *arguments):
    environment = dict(os.environ, GIT_AUTHOR_DATE=f"@{SIGNING_TIME} +0000", GIT_COMMITTER_DATE=f"@{SIGNING_TIME} +0000")
    return run("git", "-C", str(tree), "-c", "user.name=Release test", "-c", "user.email=release@test.invalid",
               *arguments, env=environment)


def release_tree(installer, folder):
    """A git repository of one commit: release.sh and sign.sh in tools/, the
    stand-in project, and a .gitignore of build/."""
    tool("git", "git")
    tree = folder / "tree"
    (tree / "tools").mkdir(parents=True)
    for name in ("release.sh", "sign.sh"):
        shutil.copy2(os.path.join(TOOLS, name), tree / "tools" / name)
    (tree / "CMakePresets.json").write_text(STAND_IN_PRESETS)
    (tree / "CMakeLists.txt").write_text(STAND_IN_PROJECT % installer)
    (tree / ".gitignore").write_text("/build/\n")
    git(tree, "init", "-q")
    git(tree, "add", "-A")
    git(tree, "commit", "-q", "-m", "the release")
    return tree


def release(publisher, tree, output, *options, during_build=""):
    environment = dict(os.environ, DURING_BUILD=during_build)
    environment.pop("SOURCE_DATE_EPOCH", None)
    return run(str(tree / "tools" / "release.sh"), "--pkcs12", publisher.pkcs12, "--password-file",
               publisher.password_file, *options, str(output), env=environment, check=False)


def changed_file(tree):
    with open(tree / "CMakeLists.txt", "a") as f:
        f.write("# changed\n")


def staged_change(tree):
    changed_file(tree)
    git(tree, "add", "CMakeLists.txt")


def untracked_file(tree):
    (tree / "notes.txt").write_text("not committed\n")


def no_checkout(tree):
    shutil.rmtree(tree / ".git")


# what is done to the tree; what the refusal says
UNCLEAN_TREES = [
    ("a tracked file changed", changed_file, " M CMakeLists.txt"),
    ("a change staged", staged_change, "M  CMakeLists.txt"),
    ("an untracked file", untracked_file, "?? notes.txt"),
    ("no git checkout", no_checkout, "is no git checkout"),
]


@pytest.mark.parametrize("change, said", [pytest.param(*row[1:], id="release_refused_" + row[0].replace(" ", "_"))
                                          for row in UNCLEAN_TREES])
def test_release_refuses_a_tree_that_is_not_clean(publisher, installer, tmp_path, change, said):
    tree = release_tree(installer, tmp_path)
    change(tree)
    result = release(publisher, tree, tmp_path / "ZORP2.2INS.exe")
    assert result.returncode != 0, "released:\n" + result.stdout + result.stderr
    assert said in result.stderr, result.stderr
    assert not (tree / "build").exists(), "built all the same"
    assert not (tmp_path / "ZORP2.2INS.exe").exists(), "signed all the same"


def release_of_a_clean_tree(publisher, installer, tmp_path, tree):
    """The installer built from the commit, signed at the commit's time:
    the same bytes as sign.sh gives for the same file and time."""
    result = release(publisher, tree, tmp_path / "release.exe")
    assert result.returncode == 0, result.stdout + result.stderr
    assert verify(publisher, tmp_path / "release.exe").returncode == 0, "the release does not verify"
    signed = signed_copy(publisher, installer, tmp_path)
    assert (tmp_path / "release.exe").read_bytes() == signed.read_bytes(), "not the installer signed at the commit"
    assert (tree / "build" / "release" / "payloads").read_text() == "|", "payloads given that were not asked for"


def release_with_payloads(publisher, installer, tmp_path, tree):
    """The payload options reach the build as absolute paths, taken from
    the folder release.sh was started in."""
    result = subprocess.run([str(tree / "tools" / "release.sh"), "--pkcs12", publisher.pkcs12, "--password-file",
                             publisher.password_file, "--app-payload", "game.exe", "--icon-payload", "../icon.ico",
                             "release.exe"], cwd=tmp_path, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                            env={k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"})
    assert result.returncode == 0, result.stdout + result.stderr
    wanted = f"{tmp_path}/game.exe|{tmp_path.parent}/icon.ico"
    assert (tree / "build" / "release" / "payloads").read_text() == wanted


def tree_changed_during_the_build(publisher, installer, tmp_path, tree):
    result = release(publisher, tree, tmp_path / "release.exe", during_build="echo changed >> CMakeLists.txt")
    assert result.returncode != 0, "released:\n" + result.stdout + result.stderr
    assert "the tree changed during the build" in result.stderr, result.stderr
    assert not (tmp_path / "release.exe").exists(), "signed all the same"


def commit_made_during_the_build(publisher, installer, tmp_path, tree):
    result = release(publisher, tree, tmp_path / "release.exe",
                     during_build="git -c user.name=x -c user.email=x@x.invalid commit -q --allow-empty -m later")
    assert result.returncode != 0, "released:\n" + result.stdout + result.stderr
    assert "the tree changed during the build" in result.stderr, result.stderr
    assert not (tmp_path / "release.exe").exists(), "signed all the same"


@pytest.mark.parametrize("check", [release_of_a_clean_tree, release_with_payloads, tree_changed_during_the_build,
                                   commit_made_during_the_build], ids=lambda check: check.__name__)
def test_release(publisher, installer, tmp_path, check):
    check(publisher, installer, tmp_path, release_tree(installer, tmp_path))
