-- What every script test uses: cases, equality, the one error checker, and the tally.
local M = {}

-- Scripts run by the stand-in host take these after the scripts folder; a script run by a
-- plain lua (to drive the host from outside) has arguments of its own.
local hostArg = qvhost and arg or {}
-- A run told which code page to expect (after the scripts folder) stops at once on another.
local expectedCodePage = tonumber(hostArg[2])
if expectedCodePage and qvhost.codePage() ~= expectedCodePage then
  error(string.format("the host has code page %d, expected %d", qvhost.codePage(),
                      expectedCodePage), 0)
end
-- A run told which Windows Wine reports (after the code page) stops at once on another; the
-- module picks its file query by the same GetVersion.
local windowsVersions = {
  winxp = { major = 5, minor = 1, nt = true },
  win98 = { major = 4, minor = 10, nt = false },
}
local expectedWindows = hostArg[3]
if expectedWindows then
  local expected = assert(windowsVersions[expectedWindows], "unknown Windows " .. expectedWindows)
  local v = qvhost.windowsVersion()
  local major, minor, nt = v % 256, math.floor(v / 256) % 256, v < 2 ^ 31
  if major ~= expected.major or minor ~= expected.minor or nt ~= expected.nt then
    error(string.format("the host reports Windows %d.%d (%s), expected %s", major, minor,
                        nt and "NT" or "before NT", expectedWindows), 0)
  end
end

local passed, failed = 0, 0
local current = "?"

local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end

local function fail(message)
  failed = failed + 1
  io.stderr:write("FAIL [", current, "] ", message, "\n", debug.traceback("", 3), "\n")
end

-- Packs results so that "no results" and "nil" stay apart.
function M.pack(...)
  return { n = select("#", ...), ... }
end

function M.eq(actual, expected, what)
  if actual ~= expected then
    fail((what or "value") .. ": expected " .. show(expected) .. ", got " .. show(actual))
    return false
  end
  return true
end

-- Compares a packed result list with the expected values, count included.
function M.results(packed, ...)
  local expected = M.pack(...)
  if not M.eq(packed.n, expected.n, "result count") then return end
  for i = 1, expected.n do M.eq(packed[i], expected[i], "result " .. i) end
end

-- Every error case goes through here: the call must fail with exactly this message.
function M.checkerr(expected, f, ...)
  local ok, err = pcall(f, ...)
  if ok then
    fail("expected the error " .. show(expected) .. ", but the call succeeded")
  else
    M.eq(err, expected, "error message")
  end
end

function M.case(name, body)
  current = name
  local before = failed
  local ok, err = pcall(body)
  if not ok then fail("raised " .. show(err)) end
  if failed == before then passed = passed + 1 end
end

-- Creates an empty file (a loose file for the module to find).
function M.touch(name)
  local f = assert(io.open(name, "wb"))
  f:close()
end

function M.finish()
  print(string.format("%d passed, %d failed", passed, failed))
  if failed > 0 then error("script suite failed", 0) end
end

return M
