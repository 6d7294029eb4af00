-- Runs the docs' examples as a reader runs them: from examples/, against its two archives.
-- Every ```lua block of the docs below runs as one chunk; in it, a line `call --> result`
-- (or `call` with `--> result` on the next line) is an example whose results must equal the
-- result's values, and `--> (no results)` means none. A note in parentheses after the result
-- is for the reader; one that starts with "only " names a condition, and the example runs
-- only where it holds ("only on Windows", "only on Linux"), or is skipped and counted.
package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

local root = arg[1] .. "/../../"
local docs = { "README.md", "docs/scripting.md" }
local platformCondition = qvhost.platform == "windows" and "only on Windows" or "only on Linux"

local ran, skipped, skippedBy = 0, 0, {}

local function trim(s) return (s:gsub("^%s+", ""):gsub("%s+$", "")) end

-- Splits "values   (note)" into the values and the note; "(no results)" alone is a result.
local function splitNote(result)
  local values, note = result:match("^(.-)%s+(%b())$")
  if values and values ~= "" then return values, note:sub(2, -2) end
  return result, nil
end

-- The example of one line, with the call from the line before when it starts with -->.
local function parseExample(line, previous)
  local call, result = line:match("^(.-)%-%->(.*)$")
  if not call then return nil end
  call = trim(call)
  local onPrevious = call == ""
  if onPrevious then call = previous and trim(previous) or "" end
  local values, note = splitNote(trim(result))
  return { call = call, values = values, note = note, onPrevious = onPrevious }
end

-- Checked by the chunk at each example: `call` and `expected` give back what they evaluate to.
local function runExample(where, note, call, expected)
  if note and note:match("^only ") and not note:find(platformCondition, 1, true) then
    skipped = skipped + 1
    local reason = note:match("^[^:;,]+")
    skippedBy[reason] = (skippedBy[reason] or 0) + 1
    return
  end
  ran = ran + 1
  t.case(where, function()
    local actual = t.pack(call())
    if expected == nil then
      t.results(actual)
    else
      t.results(actual, expected())
    end
  end)
end

-- A block's source as one chunk, each line where the doc has it, examples turned into checks.
local function blockChunk(doc, firstLine, lines)
  local out = {}
  for i = 1, firstLine - 1 do out[i] = "" end
  local count = 0
  for i, line in ipairs(lines) do
    local lineNo = firstLine + i - 1
    local example = parseExample(line, lines[i - 1])
    local nextExample = lines[i + 1] and parseExample(lines[i + 1], line)
    if nextExample and nextExample.onPrevious then
      out[lineNo] = ""  -- the next line checks this call
    elseif example then
      assert(example.call ~= "", doc .. ":" .. lineNo .. ": an example with no call")
      count = count + 1
      local where = string.format("%s:%d: %s", doc, lineNo, example.call)
      local expected = example.values == "(no results)" and "nil"
                       or "function() return " .. example.values .. " end"
      out[lineNo] = string.format("__example(%q, %s, function() return %s end, %s)", where,
                                  example.note and string.format("%q", example.note) or "nil",
                                  example.call, expected)
    else
      out[lineNo] = line
    end
  end
  return table.concat(out, "\n"), count
end

local function runDoc(doc)
  local file = assert(io.open(root .. doc, "rb"))
  local lineNo, block, blockStart, examples = 0, nil, nil, 0
  for line in file:lines() do
    lineNo = lineNo + 1
    line = line:gsub("\r$", "")
    local fence = line:match("^%s*```(%S*)")
    if block then
      if fence then
        local indent = #block.indent
        for i, l in ipairs(block) do block[i] = l:sub(1, indent) == block.indent and l:sub(indent + 1) or l end
        local source, count = blockChunk(doc, blockStart, block)
        examples = examples + count
        -- Each block runs in its own globals, as a script of its own.
        local env = setmetatable({ __example = runExample }, { __index = _G })
        local chunk, err = loadstring(source, "@" .. doc)
        if chunk then
          setfenv(chunk, env)
          local ok, message = pcall(chunk)
          if not ok then err = message end
        end
        if err then t.case(doc .. ":" .. blockStart, function() error(err, 0) end) end
        block = nil
      else
        block[#block + 1] = line
      end
    elseif fence == "lua" then
      block, blockStart = { indent = line:match("^(%s*)") }, lineNo + 1
    end
  end
  file:close()
  -- A doc that lost its examples would otherwise pass unnoticed.
  t.case(doc .. " has examples", function() t.eq(examples > 0, true, doc .. " examples") end)
end

for _, doc in ipairs(docs) do runDoc(doc) end

local reasons = {}
for reason, n in pairs(skippedBy) do reasons[#reasons + 1] = string.format("%s: %d", reason, n) end
table.sort(reasons)
print(string.format("doc examples: %d ran, %d skipped%s", ran, skipped,
                    #reasons > 0 and " (" .. table.concat(reasons, ", ") .. ")" or ""))
t.finish()
