// The browser's messages for this frame: "initalize_info" and "TopParentWndShowWindowNotify"
// change the bridge's state and fire their events; every message fires "message".
port.onProcessMessageReceived = (name, args) => {
  if (name === 'initalize_info') {
    applyInitialize(args);
    fire('initialize', { methods: methodsSnapshot(), context: context });
  } else if (name === 'TopParentWndShowWindowNotify') {
    if (applyShown(decode(args[0], false))) fire('shown', { shown: shown });
  }
  fire('message', { name: name, args: args.map((x) => decode(x, false)),
                    typedArgs: args.map((x) => decode(x, true)) });
};
