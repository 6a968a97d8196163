import { createContext, useContext, useSyncExternalStore } from "react";
import { idleDrag, type ObjectDragState, type ObjectDragStore } from "./objectDrag";

export const ObjectDragContext = createContext<ObjectDragStore | null>(null);

export const useObjectDragStore = () => useContext(ObjectDragContext);

const noSubscribe = () => () => {};
const idle = () => idleDrag;

export function useObjectDrag(): ObjectDragState {
  const store = useObjectDragStore();
  return useSyncExternalStore(store ? store.subscribe : noSubscribe, store ? store.getState : idle);
}
