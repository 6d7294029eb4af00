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
-- Failures reach the log even when the process dies after them.
io.stderr:setvbuf("no")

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

-- A word that is not ASCII and that the host's code page holds: as UTF-8 (what archive entry
-- points get and give) and as host text (what scripts pass and get).
local words = {
  [65001] = { "caf\195\169", "caf\195\169" },
  [1252] = { "caf\195\169", "caf\233" },
  [932] = { "\227\130\171\227\130\191\227\130\171\227\131\138", "\131\74\131\94\131\74\131\105" },
}
function M.word()
  local w = assert(words[qvhost.codePage()], "no word for code page " .. qvhost.codePage())
  return w[1], w[2]
end

-- "引数が不正です。" as host text: code page 1252 holds none of it, so each character
-- arrives as the default character.
local invalid = {
  [65001] = "引数が不正です。",
  [932] = "\136\248\144\148\130\170\149\115\144\179\130\197\130\183\129\66",
  [1252] = "????????",
}

-- The argument count message of the zovur function `name`, in host text.
function M.usage(name)
  local text = assert(invalid[qvhost.codePage()], "no text for code page " .. qvhost.codePage())
  return text .. "'" .. name .. "(filename[, key])'"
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
