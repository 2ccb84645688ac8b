// Connects to Pellar's WebSocket channel as the client "app". The channel's address comes
// from the page address (?ws=host:port), as the shell opens it.
"use strict";

const wsAddress = new URLSearchParams(location.search).get("ws");
const state = document.getElementById("state");
const replies = document.getElementById("replies");
const pushes = document.getElementById("pushes");
const pending = new Map();
let socket = null;
let nextId = 1;
let retryDelay = 500;

function setState(text, open) {
  state.textContent = text;
  state.className = "state " + (open ? "open" : "closed");
}

function append(list, text, isError) {
  const item = document.createElement("li");
  item.textContent = text;
  if (isError) item.className = "error";
  list.prepend(item);
}

function connect() {
  if (!wsAddress) {
    setState("no WebSocket address (open this page with ?ws=host:port)", false);
    return;
  }
  setState("connecting to " + wsAddress, false);
  socket = new WebSocket("ws://" + wsAddress + "/?id=app");
  socket.onopen = () => {
    retryDelay = 500;
    setState("connected to " + wsAddress, true);
    socket.send(JSON.stringify({ uuid: "version", cmd: "app.info" }));
  };
  socket.onclose = () => {
    setState("disconnected; retrying", false);
    setTimeout(connect, retryDelay);
    retryDelay = Math.min(retryDelay * 2, 5000);
  };
  socket.onmessage = (event) => {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch {
      append(pushes, "unreadable message: " + event.data, true);
      return;
    }
    if (message.uuid === "version") {
      if (message.data) document.getElementById("version").textContent = "Pellar " + message.data.version;
      return;
    }
    const sent = message.uuid && pending.get(message.uuid);
    if (sent) {
      pending.delete(message.uuid);
      const text = message.error ? "error: " + message.error
                                 : JSON.stringify(message.data === undefined ? null : message.data, null, 2);
      append(replies, sent + "\n→ " + text, Boolean(message.error));
    } else {
      append(pushes, JSON.stringify(message, null, 2), Boolean(message.error));
    }
  };
}

document.getElementById("command").addEventListener("submit", (event) => {
  event.preventDefault();
  const cmd = document.getElementById("cmd").value.trim();
  const paramsText = document.getElementById("params").value.trim();
  let params;
  if (paramsText) {
    try {
      params = JSON.parse(paramsText);
    } catch (e) {
      append(replies, cmd + "\n→ parameters are not JSON: " + e.message, true);
      return;
    }
  }
  if (!socket || socket.readyState !== WebSocket.OPEN) {
    append(replies, cmd + "\n→ not connected", true);
    return;
  }
  const uuid = String(nextId++);
  pending.set(uuid, cmd + (params === undefined ? "" : " " + JSON.stringify(params)));
  socket.send(JSON.stringify({ uuid, cmd, params }));
});

connect();
